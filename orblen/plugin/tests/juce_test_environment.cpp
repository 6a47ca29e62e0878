// The framework's message manager and friends for the whole test program.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace {

class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { init_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

}  // namespace
