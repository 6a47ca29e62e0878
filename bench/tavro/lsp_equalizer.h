#pragma once
// LSP's "Parametric Equalizer x32 Stereo" (lsp-plugins-ladspa) loaded as a
// LADSPA plug-in with our own dlopen loader, for side-by-side benchmarks.
// Its mode port picks IIR (0), FIR (1) or FFT (2); its FIR and FFT modes
// work on a 4096-tap response (6144 samples of latency at 48 kHz).
#include <ladspa.h>

#include <string>
#include <vector>

namespace tavro::bench {

struct LspBand {
    double hz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;
};

struct LspSettings {
    int mode = 0;  // 0 IIR, 1 FIR, 2 FFT
    double sampleRate = 48000.0;
    unsigned long block = 256;
    std::vector<LspBand> bells;  // bands 0..n-1 as bells (RLC, bilinear, slope x1); the rest off
};

class LspEqualizer {
public:
    LspEqualizer() = default;
    ~LspEqualizer();
    LspEqualizer(const LspEqualizer&) = delete;
    LspEqualizer& operator=(const LspEqualizer&) = delete;

    // False when the library, the plug-in or a port is missing (see missing()).
    bool open(const LspSettings& settings);
    // One block of `block` frames from l and r (copied in).
    void run(const std::vector<float>& l, const std::vector<float>& r);
    const std::vector<float>& left() const { return outL_; }
    const std::vector<float>& right() const { return outR_; }
    // The plug-in's own "latency" output port (samples), -1 when it has none.
    long latency() const;
    const std::string& missing() const { return missing_; }

private:
    long port(const std::string& name) const;
    void set(const std::string& name, float value);
    void connectAudio(const std::string& name, float* buffer);

    void* library_ = nullptr;
    const LADSPA_Descriptor* descriptor_ = nullptr;
    LADSPA_Handle handle_ = nullptr;
    unsigned long block_ = 0;
    std::vector<float> controls_;
    std::vector<float> inL_, inR_, outL_, outR_;
    std::string missing_;
};

}  // namespace tavro::bench
