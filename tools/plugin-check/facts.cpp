/*
 * Validates expectation lines and checks them against the facts gathered from a bundle.
 * readExpectationFile strips comments and blanks, rejects the whole file at the first line
 * parseExpectation refuses, and keeps the rest; checkExpectations later turns each kept line into
 * zero or more problem texts. Each line is a key, an operator and a value: count keys take '=' or
 * '>=' with a number, while factory-vendor, editor, class, bus and param take '=' and a value
 * whose fields are split at ';'.
 */
#include "facts.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/options/input_file.h"
#include "tools/options/option_text.h"

namespace vask::pluginchecker {

namespace {

// Base 0 lets strtol read hex and octal too, so "0x10" gives 16; the number must use up the whole
// text, so "12x" fails.
bool toLong(const std::string& text, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 0);
    return end == text.c_str() + text.size();
}

// Like toLong, succeeds only when strtod consumes every character.
bool toDouble(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Strips spaces, tabs and the carriage returns that CRLF line endings leave after getline;
// all-blank text gives an empty string.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* kCountKeys[] = {"classes", "params", "audio-inputs", "audio-outputs", "event-inputs", "event-outputs", "latency"};

// Any key that is not one of the others counts output event buses; callers pass only keys from
// kCountKeys. A missing latency counts as -1, so latency=0 and latency>=0 both fail when no
// latency was found.
long countOf(const std::string& key, const Facts& f) {
    auto buses = [&](bool input, bool audio) {
        long n = 0;
        for (const auto& b : f.buses)
            if (b.input == input && b.audio == audio) ++n;
        return n;
    };
    if (key == "classes") return static_cast<long>(f.classes.size());
    if (key == "params") return static_cast<long>(f.params.size());
    if (key == "latency") return f.latency.value_or(-1);
    if (key == "audio-inputs") return buses(true, true);
    if (key == "audio-outputs") return buses(false, true);
    if (key == "event-inputs") return buses(true, false);
    return buses(false, false);
}

// Splits "key=value", "key>=value".
bool split(const std::string& line, std::string& key, std::string& op, std::string& value) {
    // '>=' wins only when it comes before the first '=': "params>=3" gives key params, op >=,
    // value 3, while "name=a>=b" splits at the '=' with value "a>=b". The key is trimmed, the
    // value is not.
    auto ge = line.find(">=");
    auto eq = line.find('=');
    if (ge != std::string::npos && ge < eq) {
        key = trim(line.substr(0, ge));
        op = ">=";
        value = line.substr(ge + 2);
        return true;
    }
    if (eq == std::string::npos) return false;
    key = trim(line.substr(0, eq));
    op = "=";
    value = line.substr(eq + 1);
    return true;
}

bool isCountKey(const std::string& key) {
    for (const char* k : kCountKeys)
        if (key == k) return true;
    return false;
}

}  // namespace

bool parseExpectation(const std::string& line, std::string& error) {
    std::string key, op, value;
    if (!split(line, key, op, value)) {
        error = "expectation without '=': " + line;
        return false;
    }
    long n = 0;
    if (isCountKey(key)) {
        // Count values are trimmed before parsing, so "params = 4" is accepted.
        if (!toLong(trim(value), n)) {
            error = "expectation wants a number: " + line;
            return false;
        }
        return true;
    }
    if (op != "=") {
        error = "'>=' only works with counts: " + line;
        return false;
    }
    if (key == "factory-vendor") return true;
    if (key == "editor") {
        if (trim(value) != "yes" && trim(value) != "no") {
            error = "editor=yes or editor=no: " + line;
            return false;
        }
        return true;
    }
    auto f = tools::splitAt(value, ';');
    if (key == "class" || key == "bus" || key == "param") {
        // The index is field 2 for a bus, after direction and kind, and field 0 for a class or
        // parameter.
        std::size_t index = key == "bus" ? 2 : 0;
        if (f.size() <= index || !toLong(f[index], n)) {
            error = "expectation needs an index: " + line;
            return false;
        }
        if (key == "bus" && (f.size() < 2 || (f[0] != "in" && f[0] != "out") || (f[1] != "audio" && f[1] != "event"))) {
            error = "bus=in;audio;INDEX;NAME;CHANNELS;main: " + line;
            return false;
        }
        return true;
    }
    error = "unknown expectation: " + line;
    return false;
}

// Relies on each line having passed parseExpectation, which is why conversion results go unchecked
// and f[0] or f[2] are read without a size check.
std::vector<std::string> checkExpectations(const std::vector<std::string>& lines, const Facts& facts) {
    std::vector<std::string> problems;
    for (const auto& line : lines) {
        std::string key, op, value;
        if (!split(line, key, op, value)) continue;
        auto mismatch = [&](const std::string& what, const std::string& wanted, const std::string& got) {
            problems.push_back(line + ": " + what + " is \"" + got + "\", expected \"" + wanted + "\"");
        };
        // An empty field checks nothing; "-" stands for the empty text.
        auto compare = [&](const std::string& what, const std::string& wanted, const std::string& got) {
            if (wanted.empty()) return;
            std::string w = wanted == "-" ? std::string() : wanted;
            if (w != got) mismatch(what, w, got);
        };
        long n = 0;
        if (isCountKey(key)) {
            toLong(trim(value), n);
            long got = countOf(key, facts);
            if ((op == "=" && got != n) || (op == ">=" && got < n))
                problems.push_back(line + ": found " + std::to_string(got));
            continue;
        }
        if (key == "factory-vendor") {
            compare("factory vendor", value, facts.factory.vendor);
            continue;
        }
        if (key == "editor") {
            if (!facts.hasEditor) continue;  // the editor stage did not run
            bool wanted = trim(value) == "yes";
            if (wanted != *facts.hasEditor) problems.push_back(line + ": the plug-in " + (*facts.hasEditor ? "has" : "has no") + " editor");
            continue;
        }
        auto f = tools::splitAt(value, ';');
        if (key == "class") {
            toLong(f[0], n);
            if (n < 0 || n >= static_cast<long>(facts.classes.size())) {
                problems.push_back(line + ": no class " + std::to_string(n));
                continue;
            }
            const auto& c = facts.classes[static_cast<std::size_t>(n)];
            const std::string got[] = {c.category, c.name, c.subCategories, c.vendor, c.version, c.sdkVersion};
            const char* names[] = {"category", "name", "subcategories", "vendor", "version", "SDK version"};
            // Fields after the index map in order to category, name, subcategories, vendor,
            // version and SDK version, and only fields present are compared: "class=0;Audio Module
            // Class" checks the category alone.
            for (std::size_t i = 0; i < 6 && i + 1 < f.size(); ++i) compare(names[i], f[i + 1], got[i]);
        } else if (key == "bus") {
            toLong(f[2], n);
            const BusRow* found = nullptr;
            for (const auto& b : facts.buses)
                if (b.input == (f[0] == "in") && b.audio == (f[1] == "audio") && b.index == n) found = &b;
            if (!found) {
                problems.push_back(line + ": no such bus");
                continue;
            }
            if (f.size() > 3) compare("name", f[3], found->name);
            if (f.size() > 4) compare("channels", f[4], std::to_string(found->channels));
            if (f.size() > 5) compare("kind", f[5], found->main ? "main" : "aux");
        } else if (key == "param") {
            toLong(f[0], n);
            if (n < 0 || n >= static_cast<long>(facts.params.size())) {
                problems.push_back(line + ": no parameter " + std::to_string(n));
                continue;
            }
            const auto& p = facts.params[static_cast<std::size_t>(n)];
            if (f.size() > 1) compare("title", f[1], p.title);
            if (f.size() > 2) compare("units", f[2], p.units);
            if (f.size() > 3) compare("steps", f[3], f[3].empty() ? "" : std::to_string(p.steps));
            double wanted = 0;
            if (f.size() > 4 && !f[4].empty()) {
                if (!toDouble(f[4], wanted)) {
                    problems.push_back(line + ": bad default");
                } else if (std::fabs(wanted - p.defaultValue) > 1e-5) {
                    mismatch("default", f[4], std::to_string(p.defaultValue));
                }
            }
            long id = 0;
            // The wanted id is cast to 32 bits, so -1 is compared as 4294967295.
            if (f.size() > 5 && !f[5].empty() && toLong(f[5], id) && static_cast<std::uint32_t>(id) != p.id)
                mismatch("ParamID", f[5], std::to_string(p.id));
        }
    }
    return problems;
}

bool readExpectationFile(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // Passes a limit of 1 << 20 bytes to readInputFile.
    if (!tools::readInputFile(path, "the expectation file", std::size_t{1} << 20, bytes, error)) return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        // Everything from '#' on is dropped, so values cannot contain '#'.
        auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        // Stops at the first bad line; lines accepted before it stay in lines.
        if (!parseExpectation(line, error)) return false;
        lines.push_back(line);
    }
    return true;
}

}  // namespace vask::pluginchecker
