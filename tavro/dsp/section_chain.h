#pragma once
// A chain of second-order EQ sections run over a block of samples. The
// sections of consecutive static bands form one chain; the vector kernel
// runs it as a wavefront (section s works on sample t - s while section 0
// takes sample t), so all sections of the chain tick side by side in vector
// lanes instead of one after another. Results equal the per-frame cascade
// bit for bit: each lane computes exactly the scalar section's expressions
// in the same order, without fused multiply-adds.
#include <cstddef>

#include "tavro/dsp/band_design.h"

namespace tavro::dsp {

struct BandCascade;

inline constexpr int kChainBlock = 256;       // frames per block of the EQ's block path
inline constexpr int kMaxChainSections = 64;  // sections per chain before it runs

// One stage of a chain: a section, the states it runs with (per channel), and
// whether the sample entering it is sanitized first (the first section of a
// band).
struct ChainStage {
    const SvfSection* section = nullptr;
    SectionState* state[2] = {nullptr, nullptr};
    bool sanitizeInput = false;
};

// Runs count stages over samples[0..n) of one channel, in place, frame by
// frame: the plain reference of the vector kernel.
void runChainReference(const ChainStage* stages, int count, int channel, double* samples, int n) noexcept;
// The same through the vector kernel where the processor has one.
void runChain(const ChainStage* stages, int count, int channel, double* samples, int n) noexcept;

// Collects the sections of consecutive static bands over one block and runs
// them when a band that cannot join comes, when it is full, and at the end.
class SectionChain {
public:
    SectionChain(double* left, double* right, int frames, bool stereo) noexcept
        : left_(left), right_(right), frames_(frames), stereo_(stereo) {}

    // The band can join: route Stereo, only second-order sections, no blend,
    // no brickwall, output gain 1 and not a unity bell.
    static bool accepts(const BandCascade& cascade) noexcept;
    void add(BandCascade& cascade) noexcept;
    // Runs what has been collected over the block and empties the chain.
    void flush() noexcept;
    int size() const noexcept { return count_; }

private:
    ChainStage stages_[kMaxChainSections];
    int count_ = 0;
    double* left_;
    double* right_;
    int frames_;
    bool stereo_;
};

}  // namespace tavro::dsp
