#pragma once
// Switches LC_NUMERIC to an installed locale whose decimal separator is a
// comma (as a host running under a German or French desktop does) for the
// life of the object, and back to "C" afterwards. A test skips itself when
// no such locale is installed: `if (!locale.active()) GTEST_SKIP() << ...;`.
#include <clocale>
#include <string>

namespace vask::testing {

class ScopedDecimalCommaLocale {
public:
    ScopedDecimalCommaLocale() {
        for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"}) {
            if (const char* chosen = std::setlocale(LC_NUMERIC, candidate)) {
                name_ = chosen;  // setlocale's answer is overwritten by its next call
                return;
            }
        }
    }
    ~ScopedDecimalCommaLocale() { restore(); }
    ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
    ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;

    bool active() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    // Back to "C" before the object ends (before the test's checks print).
    void restore() { std::setlocale(LC_NUMERIC, "C"); }

private:
    std::string name_;
};

}  // namespace vask::testing
