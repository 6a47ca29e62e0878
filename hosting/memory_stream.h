#pragma once
// IBStream (with ISizeableStream) over a byte vector, as hosts pass to
// getState/setState. Faults can be injected to test a plug-in's readers and
// writers: short reads, reads or writes that fail or throw after a number of
// bytes, failing seeks and a capacity limit.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/base/ibstream.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// What a throwing stream throws: a host whose stream code lets a C++
// exception out of read or write (a plug-in must not pass it on).
struct StreamException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MemoryStream : public Steinberg::IBStream, public Steinberg::ISizeableStream {
public:
    static IPtr<MemoryStream> create() { return owned(new MemoryStream({})); }
    static IPtr<MemoryStream> create(std::vector<std::uint8_t> bytes) {
        return owned(new MemoryStream(std::move(bytes)));
    }
    virtual ~MemoryStream() = default;

    // IBStream. read/write move the cursor by what they transferred; a read
    // at the end succeeds with 0 bytes (as file streams do).
    tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    tresult PLUGIN_API tell(Steinberg::int64* pos) override;
    // ISizeableStream.
    tresult PLUGIN_API getStreamSize(Steinberg::int64& size) override;
    tresult PLUGIN_API setStreamSize(Steinberg::int64 size) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::IBStream, Steinberg::ISizeableStream>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> takeBytes() { return std::move(bytes_); }
    void setBytes(std::vector<std::uint8_t> bytes) { bytes_ = std::move(bytes); cursor_ = 0; }
    std::int64_t position() const { return cursor_; }
    void rewind() { cursor_ = 0; }

    // Fault injection. Every limit is counted from the start of the stream
    // data (absolute byte positions), so a test can cut a reader off at an
    // exact field.
    struct Faults {
        std::int32_t maxBytesPerRead = 0;    // > 0: each read returns at most this many bytes
        std::int64_t failReadsAt = -1;       // >= 0: a read that would reach past this position fails
        std::int64_t failWritesAt = -1;      // >= 0: a write that would reach past this position fails
        // >= 0: a read (write) that would reach past this position throws a
        // StreamException instead of returning; 0 throws at the first byte.
        std::int64_t throwReadsAt = -1;
        std::int64_t throwWritesAt = -1;
        std::int64_t capacity = -1;          // >= 0: writes are cut short at this size (partial write)
        bool failSeek = false;               // seek returns kResultFalse
        bool failTell = false;               // tell returns kResultFalse
        // Runs at the start of every read and write: the host (or another of
        // its threads) acting while the plug-in is inside getState/setState.
        std::function<void()> onAccess;
    };
    Faults& faults() { return faults_; }

    int readCalls() const { return readCalls_; }
    int writeCalls() const { return writeCalls_; }

private:
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::vector<std::uint8_t> bytes_;
    std::int64_t cursor_ = 0;
    Faults faults_;
    int readCalls_ = 0;
    int writeCalls_ = 0;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
