/*
 * Implements the byte-vector stream: read and write share one cursor that seek, tell and the
 * sizing calls work against, and each read or write first counts the call, runs the onAccess hook,
 * then applies the injected faults before moving any bytes.
 */
#include "hosting/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vask::hosting {

using namespace Steinberg;

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    ++readCalls_;
    if (faults_.onAccess) faults_.onAccess();
    // Zeroed before any failure path below, so failed reads report 0 bytes.
    if (numBytesRead) *numBytesRead = 0;
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // Limits are absolute positions: with throwReadsAt 10 and the cursor at 8, a 4-byte read
    // throws (8+4 > 10) while a 2-byte read (8+2 = 10) goes through.
    if (faults_.throwReadsAt >= 0 && cursor_ + numBytes > faults_.throwReadsAt)
        throw StreamException("host stream: read failed");
    if (faults_.failReadsAt >= 0 && cursor_ + numBytes > faults_.failReadsAt) return kResultFalse;
    std::int64_t size = static_cast<std::int64_t>(bytes_.size());
    // A cursor sought past the end reads 0 bytes and still returns kResultOk.
    std::int64_t available = cursor_ < size ? size - cursor_ : 0;
    std::int64_t n = std::min<std::int64_t>(numBytes, available);
    // maxBytesPerRead caps each read: asking 10 bytes with a cap of 3 returns 3 and moves the
    // cursor 3.
    if (faults_.maxBytesPerRead > 0) n = std::min<std::int64_t>(n, faults_.maxBytesPerRead);
    if (n > 0) std::memcpy(buffer, bytes_.data() + cursor_, static_cast<size_t>(n));
    cursor_ += n;
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    ++writeCalls_;
    if (faults_.onAccess) faults_.onAccess();
    if (numBytesWritten) *numBytesWritten = 0;
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    if (faults_.throwWritesAt >= 0 && cursor_ + numBytes > faults_.throwWritesAt)
        throw StreamException("host stream: write failed");
    if (faults_.failWritesAt >= 0 && cursor_ + numBytes > faults_.failWritesAt) return kResultFalse;
    std::int64_t n = numBytes;
    // With a capacity of 100 and the cursor at 98, a 5-byte write stores 2 bytes; at or past 100,
    // n becomes 0.
    if (faults_.capacity >= 0) n = std::max<std::int64_t>(0, std::min<std::int64_t>(n, faults_.capacity - cursor_));
    // A write cut to nothing fails unless nothing was asked.
    if (n == 0) return numBytes == 0 ? kResultOk : kResultFalse;
    try {
        std::int64_t end = cursor_ + n;
        // Writing past the end, also after a seek beyond it, grows the vector and fills the gap
        // with zeros.
        if (end > static_cast<std::int64_t>(bytes_.size())) bytes_.resize(static_cast<size_t>(end), 0);
    } catch (...) {
        return kOutOfMemory;
    }
    std::memcpy(bytes_.data() + cursor_, buffer, static_cast<size_t>(n));
    cursor_ += n;
    if (numBytesWritten) *numBytesWritten = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    if (faults_.failSeek) return kResultFalse;
    std::int64_t base = 0;
    switch (mode) {
        case kIBSeekSet: base = 0; break;
        case kIBSeekCur: base = cursor_; break;
        case kIBSeekEnd: base = static_cast<std::int64_t>(bytes_.size()); break;
        default: return kInvalidArgument;
    }
    // Guards base + pos against int64 overflow before the addition.
    if ((pos > 0 && base > std::numeric_limits<std::int64_t>::max() - pos)) return kInvalidArgument;
    std::int64_t target = base + pos;
    // A position past the end is allowed (a later write pads with zeros),
    // but not one that the vector could never reach.
    if (target < 0 || target > std::numeric_limits<std::int32_t>::max()) return kInvalidArgument;
    cursor_ = target;
    if (result) *result = cursor_;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    if (faults_.failTell) return kResultFalse;
    *pos = cursor_;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize(int64& size) {
    size = static_cast<int64>(bytes_.size());
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize(int64 size) {
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) return kInvalidArgument;
    try {
        bytes_.resize(static_cast<size_t>(size), 0);
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

}  // namespace vask::hosting
