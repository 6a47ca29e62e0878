// Block classification over hand-made ProcessData records.
#include "tavro/processor/block_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

using namespace Steinberg::Vst;
using tavro::vst3::BlockKind;
using tavro::vst3::BlockSetup;
using tavro::vst3::classifyBlock;
using tavro::vst3::writeDryOutput;

namespace {

struct Block {
    Block() {
        for (int c = 0; c < 2; ++c) {
            inPtr[c] = in[c].data();
            sidePtr[c] = side[c].data();
            outPtr[c] = out[c].data();
        }
        inputs[0].numChannels = 2;
        inputs[0].channelBuffers32 = inPtr.data();
        inputs[1].numChannels = 2;
        inputs[1].channelBuffers32 = sidePtr.data();
        outputs[0].numChannels = 2;
        outputs[0].channelBuffers32 = outPtr.data();
        data.numSamples = 16;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = inputs.data();
        data.outputs = outputs.data();
        data.symbolicSampleSize = kSample32;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 16; ++i) {
                in[c][static_cast<std::size_t>(i)] = static_cast<float>(i + 1 + 100 * c);
                out[c][static_cast<std::size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
            }
    }
    std::array<std::array<float, 16>, 2> in{}, side{}, out{};
    std::array<float*, 2> inPtr{}, sidePtr{}, outPtr{};
    std::array<AudioBusBuffers, 2> inputs{};
    std::array<AudioBusBuffers, 1> outputs{};
    ProcessData data;
};

BlockSetup activeStereo() {
    BlockSetup s;
    s.channelCount = 2;
    s.maxSamples = 16;
    s.active = true;
    return s;
}

}  // namespace

TEST(BlockCheck, ClassifiesBlocks) {
    struct Case {
        const char* what;
        std::function<void(Block&, BlockSetup&)> change;
        BlockKind kind;
    };
    const Case cases[] = {
        {"well-formed", [](Block&, BlockSetup&) {}, BlockKind::Audio},
        {"no samples", [](Block& b, BlockSetup&) { b.data.numSamples = 0; }, BlockKind::ParametersOnly},
        {"no samples while inactive", [](Block& b, BlockSetup& s) { b.data.numSamples = 0; s.active = false; }, BlockKind::ParametersOnly},
        {"no channels anywhere",
         [](Block& b, BlockSetup&) { b.inputs[0].numChannels = b.inputs[1].numChannels = b.outputs[0].numChannels = 0; },
         BlockKind::ParametersOnly},
        {"no buses at all",
         [](Block& b, BlockSetup& s) { b.data.numInputs = b.data.numOutputs = 0; s.inputBusActive = s.outputBusActive = false; },
         BlockKind::ParametersOnly},
        {"side-chain only is an audio call, refused while the main buses are empty",
         [](Block& b, BlockSetup&) { b.inputs[0].numChannels = b.outputs[0].numChannels = 0; },
         BlockKind::Refused},
        {"negative sample count", [](Block& b, BlockSetup&) { b.data.numSamples = -1; }, BlockKind::Refused},
        {"above the maximum", [](Block& b, BlockSetup&) { b.data.numSamples = 17; }, BlockKind::Refused},
        {"inactive", [](Block&, BlockSetup& s) { s.active = false; }, BlockKind::Refused},
        {"negative bus count", [](Block& b, BlockSetup&) { b.data.numInputs = -1; }, BlockKind::Refused},
        {"main input bus inactive with no channels",
         [](Block& b, BlockSetup& s) { s.inputBusActive = false; b.inputs[0].numChannels = 0; },
         BlockKind::Audio},
        {"main input inactive, pointers not needed",
         [](Block& b, BlockSetup& s) { s.inputBusActive = false; b.inPtr[1] = nullptr; },
         BlockKind::Audio},
        {"one input bus only", [](Block& b, BlockSetup&) { b.data.numInputs = 1; }, BlockKind::Audio},
        {"null output array", [](Block& b, BlockSetup&) { b.data.outputs = nullptr; }, BlockKind::Refused},
        {"null output channel", [](Block& b, BlockSetup&) { b.outPtr[1] = nullptr; }, BlockKind::Refused},
        {"mono set-up, stereo buffers", [](Block&, BlockSetup& s) { s.channelCount = 1; }, BlockKind::Refused},
        {"64-bit block, 64-bit set-up without 64-bit buffers",
         [](Block& b, BlockSetup& s) { s.sampleSize = b.data.symbolicSampleSize = kSample64; b.inputs[0].channelBuffers64 = nullptr; },
         BlockKind::Refused},
    };
    for (const Case& c : cases) {
        Block b;
        BlockSetup s = activeStereo();
        c.change(b, s);
        EXPECT_EQ(classifyBlock(b.data, s), c.kind) << c.what;
    }
}

TEST(BlockCheck, DryOutputCopiesOrSilences) {
    Block b;
    writeDryOutput(b.data, true);
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(b.out[c][i], b.in[c][i]);

    Block mono;
    mono.inputs[0].numChannels = 1;  // second output channel has no input
    writeDryOutput(mono.data, true);
    EXPECT_EQ(mono.out[0][3], mono.in[0][3]);
    EXPECT_EQ(mono.out[1][3], 0.0f);

    Block silent;
    writeDryOutput(silent.data, false);
    EXPECT_EQ(silent.out[0][15], 0.0f);

    Block nothing;
    nothing.data.numSamples = 0;
    writeDryOutput(nothing.data, true);
    EXPECT_TRUE(std::isnan(nothing.out[0][0]));

    Block inPlace;
    inPlace.outputs[0].channelBuffers32 = inPlace.inPtr.data();
    writeDryOutput(inPlace.data, true);
    EXPECT_EQ(inPlace.in[1][5], 106.0f);

    Block lying;  // a channel count beyond the pointer arrays is not followed
    lying.inputs[0].numChannels = 1000;
    lying.outputs[0].numChannels = 1000;
    writeDryOutput(lying.data, true);
    EXPECT_EQ(lying.out[1][2], lying.in[1][2]);

    Block nullChannel;
    nullChannel.outPtr[0] = nullptr;
    nullChannel.inPtr[1] = nullptr;
    writeDryOutput(nullChannel.data, true);
    EXPECT_EQ(nullChannel.out[1][0], 0.0f);
}
