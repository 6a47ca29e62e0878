/*
 * Tests an in-memory byte stream that stands in for a host stream. The first test covers read,
 * write, seek, tell and zero padding. The second covers faults injected through the mutable struct
 * that faults() returns: capped reads, a capacity limit, failures at a byte position, a failing
 * seek, and reads or writes that throw. Assigning {} to faults() clears every fault at once. The
 * last test feeds such streams to the probe's state reader.
 */
#include <gtest/gtest.h>

#include "hosting/memory_stream.h"
#include "hosting/probe/probe_plugin.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace vask::hosting;

TEST(MemoryStream, ReadWriteSeekTell) {
    auto s = MemoryStream::create();
    char text[] = "abcdef";
    int32 n = 0;
    ASSERT_EQ(s->write(text, 6, &n), kResultOk);
    EXPECT_EQ(n, 6);
    int64 pos = -1;
    EXPECT_EQ(s->seek(2, IBStream::kIBSeekSet, &pos), kResultOk);
    EXPECT_EQ(pos, 2);
    char buffer[8] = {};
    // From position 2 of a 6-byte stream only 4 bytes are left, so the read succeeds short rather
    // than failing; the next read at the end succeeds with 0 bytes.
    ASSERT_EQ(s->read(buffer, 8, &n), kResultOk);  // reads to the end
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    ASSERT_EQ(s->read(buffer, 8, &n), kResultOk);
    EXPECT_EQ(n, 0);
    // kIBSeekEnd counts from the size: 6 + (-1) = 5.
    EXPECT_EQ(s->seek(-1, IBStream::kIBSeekEnd, &pos), kResultOk);
    EXPECT_EQ(pos, 5);
    // From 5, an offset of -10 would land at -5, so the seek is refused; 7 is not one of the seek
    // modes.
    EXPECT_EQ(s->seek(-10, IBStream::kIBSeekCur, &pos), kInvalidArgument);
    EXPECT_EQ(s->seek(0, 7, &pos), kInvalidArgument);
    EXPECT_EQ(s->tell(&pos), kResultOk);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(s->read(buffer, -1, &n), kInvalidArgument);
    // A write past the end pads with zeros.
    s->seek(8, IBStream::kIBSeekSet, nullptr);
    s->write(text, 1, nullptr);
    ASSERT_EQ(s->bytes().size(), 9u);
    EXPECT_EQ(s->bytes()[6], 0);
    int64 size = 0;
    EXPECT_EQ(s->getStreamSize(size), kResultOk);
    EXPECT_EQ(size, 9);
}

TEST(MemoryStream, InjectedFaults) {
    auto s = MemoryStream::create({1, 2, 3, 4, 5, 6, 7, 8});
    char buffer[8];
    int32 n = 0;

    // Each read delivers at most 3 bytes and still reports kResultOk, so callers must loop.
    s->faults().maxBytesPerRead = 3;
    ASSERT_EQ(s->read(buffer, 8, &n), kResultOk);
    EXPECT_EQ(n, 3);

    s->rewind();
    s->faults() = {};
    // Bytes 0 to 3 read normally; the next read starts at byte 4 and fails with 0 bytes moved.
    s->faults().failReadsAt = 4;
    EXPECT_EQ(s->read(buffer, 4, &n), kResultOk);
    EXPECT_EQ(s->read(buffer, 1, &n), kResultFalse);
    EXPECT_EQ(n, 0);

    auto w = MemoryStream::create();
    w->faults().capacity = 5;
    char data[8] = {};
    ASSERT_EQ(w->write(data, 8, &n), kResultOk);
    EXPECT_EQ(n, 5);  // a partial write
    EXPECT_EQ(w->write(data, 1, &n), kResultFalse);
    w->faults() = {};
    // The capped write left the stream at 5, so a 2-byte write would reach byte 6 and is refused.
    w->faults().failWritesAt = 6;
    EXPECT_EQ(w->write(data, 2, &n), kResultFalse);

    s->faults() = {};
    s->faults().failSeek = true;
    EXPECT_EQ(s->seek(0, IBStream::kIBSeekSet, nullptr), kResultFalse);

    // Throwing streams: the bytes before the limit pass, the read or write
    // that would cross it throws and moves nothing.
    s->faults() = {};
    s->rewind();
    s->faults().throwReadsAt = 2;
    EXPECT_EQ(s->read(buffer, 2, &n), kResultOk);
    EXPECT_THROW(s->read(buffer, 1, &n), StreamException);
    EXPECT_EQ(s->position(), 2);
    auto t = MemoryStream::create();
    // With the limit at 0, any non-empty write throws, while a 0-byte write crosses nothing and
    // passes.
    t->faults().throwWritesAt = 0;
    EXPECT_THROW(t->write(data, 1, &n), StreamException);
    EXPECT_EQ(t->write(data, 0, &n), kResultOk);
    EXPECT_TRUE(t->bytes().empty());
}

// A state reader must cope with short reads, and refuse a stream that fails.
TEST(MemoryStream, ProbeStateSurvivesShortReadsAndRefusesFailures) {
    std::array<double, 4> values{0.1, 0.2, 0.5, 1.0};
    auto s = MemoryStream::create(probe::writeState(values));
    // One byte per read forces readState to loop until it has the whole state.
    s->faults().maxBytesPerRead = 1;
    auto read = probe::readState(s.get());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, values);

    auto failing = MemoryStream::create(probe::writeState(values));
    // The read fails once it reaches byte 20, and readState returns no value rather than partial
    // values.
    failing->faults().failReadsAt = 20;
    EXPECT_FALSE(probe::readState(failing.get()).has_value());
}
