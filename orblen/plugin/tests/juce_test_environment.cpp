// The framework's message manager and friends for the whole test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace {

class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The tests need no display. Without DISPLAY the framework would try
        // ":0.0" and could attach to (and die with) a server some other
        // program started; a name no server answers keeps it headless.
        setenv("DISPLAY", ":vask-no-display", 1);
        init_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

}  // namespace
