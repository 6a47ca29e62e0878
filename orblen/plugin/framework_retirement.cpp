// Compiled apart: the framework's plug-in message thread (its Linux
// message-thread header) needs the framework's X11 declarations, which only
// a translation unit that asks for them before the first framework header
// gets.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "orblen/plugin/framework_retirement.h"

#include <atomic>
#include <cstdlib>

namespace orblen::vst3 {
namespace {

// How long the framework's message thread may take to finish the message
// it is handling. One that has not ended by then is left running, and the
// framework with it (shutting it down under a running thread would be
// worse than leaving it).
constexpr int kThreadEndMs = 10000;

void retireFramework() {
    juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr) return;  // no instance alive: the framework is not running
    {
        // The framework's own: every live instance holds it, so this makes
        // no new one.
        juce::SharedResourcePointer<juce::MessageThread> frameworkThread;
        if (frameworkThread->isRunning()) {
            if (messages->isThisTheMessageThread()) return;  // called on it: it cannot wait for itself
            frameworkThread->signalThreadShouldExit();
            if (!frameworkThread->waitForThreadToExit(kThreadEndMs)) return;
        }
    }
    messages->setCurrentThreadAsMessageThread();
    juce::shutdownJuce_GUI();
}

// The dynamic loader runs a module's destructor functions before the
// static objects of the module are destroyed (those go last, with the C
// runtime's own entry).
[[gnu::destructor]] void retireFrameworkOnUnload() { retireFramework(); }

std::atomic<bool> exitHandlerAfter[2]{};

}  // namespace

void frameworkUsed(FrameworkUse use) {
    if (exitHandlerAfter[static_cast<int>(use)].exchange(true)) return;
    // In a shared library, atexit ties the handler to the library: it runs
    // at process exit, or when the library is unloaded first.
    std::atexit(retireFramework);
}

}  // namespace orblen::vst3
