/*
 * Implements the test helpers declared in the header. EditorRig::process drives the processor with
 * a playing transport and a sine signal, mouseAt builds synthetic mouse events, and HostCalls
 * records the host-facing parameter notifications in order under short names. savePng writes
 * screenshots to disk, and uniform checks whether an image is a single colour.
 */
#include "orblen/editor/tests/editor_probe.h"

#include <cmath>
#include <filesystem>

#include "orblen/editor/tests/playing_transport.h"
#include "testsupport/test_paths.h"

namespace vask::orblen::testing {

// Prepares again at 48 kHz on every call. The transport is local, so it is detached before
// returning to keep the processor from holding a dangling play head.
void EditorRig::process(int blocks, float level, int blockSize) {
    PlayingTransport head;
    processor->setPlayHead(&head);
    processor->setRateAndBufferSizeDetails(48000.0, blockSize);
    processor->prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(4, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        // The sine's phase runs on b * blockSize + i, so the signal continues across blocks
        // instead of restarting at each one.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(ch, i, level * std::sin(0.05f * static_cast<float>(b * blockSize + i)));
        for (int ch = 2; ch < 4; ++ch) buffer.clear(ch, 0, blockSize);
        processor->processBlock(buffer, midi);
        head.advance(blockSize);
    }
    processor->setPlayHead(nullptr);
}

juce::MouseEvent mouseAt(juce::Component& c, float x, float y, bool leftButton) {
    const auto now = juce::Time::getCurrentTime();
    // The event time also serves as the mouse-down time, and the position as the mouse-down
    // position, with a click count of 1.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                            leftButton ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(), 1.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, 1, false);
}

std::string HostCalls::name(int index) const {
    const auto* p = dynamic_cast<const juce::RangedAudioParameter*>(processor_.getParameters()[index]);
    if (p == nullptr) return std::to_string(index);
    const juce::String id = p->paramID;
    // For example, "step_6" becomes "6". "reverb_step_2" does not start with "step_", so it keeps
    // its full ID.
    if (id.startsWith("step_")) return id.fromFirstOccurrenceOf("step_", false, false).toStdString();
    return id.toStdString();
}

void HostCalls::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) {
    calls.push_back("set " + name(index));
    values.push_back(value);
}
void HostCalls::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) {
    calls.push_back("begin " + name(index));
}
void HostCalls::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) {
    calls.push_back("end " + name(index));
}

std::string savePng(const juce::Image& image, const std::string& name) {
    const std::filesystem::path dir = vask::testing::buildPath("orblen/editor/screenshots");
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    juce::File file(path);
    // juce::FileOutputStream appends to an existing file, so an older screenshot is deleted first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out)) << path;
    return path;
}

bool uniform(const juce::Image& image) {
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    // Every pixel is compared with the top-left one.
    const juce::Colour first = pixels.getPixelColour(0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour(x, y) != first) return false;
    return true;
}

}  // namespace vask::orblen::testing
