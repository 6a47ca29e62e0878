#pragma once
// A plain parameter store bound to an engine, and helpers to run signals
// through it in blocks.
#include <functional>
#include <memory>
#include <vector>

#include "orblen/engine/orblen_engine.h"

namespace vask::orblen::testing {

struct MidiEvent {
    int offset;
    std::vector<std::uint8_t> bytes;
};

class VectorMidi : public MidiInput {
public:
    explicit VectorMidi(const std::vector<MidiEvent>& events) : events_(events) {}
    bool next(int& offset, const std::uint8_t*& data, int& size) override {
        if (index_ >= events_.size()) return false;
        const MidiEvent& e = events_[index_++];
        offset = e.offset;
        data = e.bytes.data();
        size = static_cast<int>(e.bytes.size());
        return true;
    }

private:
    const std::vector<MidiEvent>& events_;
    std::size_t index_ = 0;
};

struct Harness {
    PlainParameterStore store;
    std::unique_ptr<OrblenEngine> engine = std::make_unique<OrblenEngine>();

    Harness() {
        engine->bindParameters(store.lookup());
        engine->bindChangeCount(store.changeCount());
    }
    void set(const std::string& id, float v) { ASSERT_TRUE(store.set(id, v)) << id; }
    bool prepare(double rate = 48000.0, bool latency = false) { return engine->prepare(rate, latency); }

    // Runs a stereo signal through in blocks; returns the output.
    std::vector<Stereo> run(const std::vector<Stereo>& in, int blockSize, const std::vector<Stereo>* key = nullptr,
                            const std::function<HostTransport(int start)>& transport = {}) {
        std::vector<Stereo> out(in.size());
        std::vector<float> l(static_cast<std::size_t>(blockSize)), r(l.size()), kl(l.size()), kr(l.size());
        for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t>(blockSize)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), in.size() - start));
            for (int i = 0; i < n; ++i) {
                l[i] = in[start + i].left;
                r[i] = in[start + i].right;
                if (key) {
                    kl[i] = (*key)[start + i].left;
                    kr[i] = (*key)[start + i].right;
                }
            }
            float* main[2] = {l.data(), r.data()};
            const float* keys[2] = {kl.data(), kr.data()};
            AudioBlock block{main, 2, key ? keys : nullptr, key ? 2 : 0, n};
            const HostTransport t = transport ? transport(static_cast<int>(start)) : HostTransport{};
            engine->process(block, t, nullptr);
            for (int i = 0; i < n; ++i) out[start + i] = {l[i], r[i]};
        }
        return out;
    }
};

inline std::vector<Stereo> testSignal(int samples, float amplitude = 0.5f) {
    std::vector<Stereo> v(static_cast<std::size_t>(samples));
    std::uint32_t s = 12345;
    for (int n = 0; n < samples; ++n) {
        s = s * 1664525u + 1013904223u;
        const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
        v[n] = {amplitude * (0.6f * std::sin(n * 0.0314f) + 0.4f * noise),
                amplitude * (0.6f * std::cos(n * 0.0271f) - 0.3f * noise)};
    }
    return v;
}

// Every module on at settings that make each of them audible.
inline void allModulesOn(Harness& h, bool multiband) {
    for (int m = 0; m < kModuleCount; ++m) {
        const std::string id = moduleTable[m].id;
        h.set(id + "_on", 1.0f);
        h.set(id + "_depth", 60.0f);
        h.set(id + "_multiband", multiband ? 1.0f : 0.0f);
        for (const char* band : {"low_", "mid_", "high_"}) h.set(id + "_" + band + "depth", 40.0f);
    }
    h.set("time_mode", 0.0f);
    h.set("time_c", 3.0f);
    h.set("time_d", 4.0f);
    h.set("time_low_d", -3.0f);
    h.set("time_mid_mode", 1.0f);
    h.set("time_high_mode", 3.0f);
    h.set("mod_mode", 2.0f);
    h.set("delay_mode", 3.0f);
    h.set("filter_env_source", 1.0f);
    h.set("filter_env_amount", 50.0f);
    h.set("compressor_mid_env_source", 2.0f);
    h.set("compressor_mid_env_amount", -40.0f);
    h.set("drive_low_curve", 1.0f);
    h.set("clock", 2.0f);
}

}  // namespace vask::orblen::testing
