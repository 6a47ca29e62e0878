/*
 * Gives dialog tests a host whose answers come from public fields the test sets beforehand, and
 * records the calls for the test to inspect afterwards. Session queries only answer for the
 * configured nonzero key. Comparisons only answer for a different nonzero key. An accepted alias
 * is also written into every instance with that key, so a later sessionInstances call returns the
 * renamed entry.
 */
#pragma once
// A Host for the dialog tests: session and EQ preset answers are plain
// fields and every call of those slots is logged; everything else is
// refused or empty.
#include <string>
#include <vector>

#include "tavro/controller/host.h"
#include "tavro/editor/null_host.h"
#include "tavro/controller/telemetry_snapshot.h"

namespace tavro::ui::testing {

class DialogHost final : public NullHost {
public:
    // Session slots.
    bool browserAvailable = true;
    // A key of 0 makes sessionInstances and compareWithInstance return empty results whatever is
    // stored in instances and comparison.
    SessionKey key = 0;
    std::vector<SessionInstance> instances;
    SessionComparison comparison;
    bool aliasAccepted = true;
    std::vector<SessionKey> compared;  // every compareWithInstance argument
    std::vector<std::pair<SessionKey, std::u16string>> aliases;
    // Counts calls of sessionKey, sessionInstances, compareWithInstance and setSessionAlias;
    // isSessionBrowserAvailable does not add to it.
    int sessionCalls = 0;

    // EQ preset slots.
    EqPresetContext context{3, 1, 1};
    // Is the result of both saveEqPreset and loadEqPreset; the path is recorded in saved or loaded
    // either way.
    bool presetAccepted = true;
    std::vector<std::u16string> saved, loaded;
    std::vector<RackEntry> rack;
    std::vector<std::int32_t> selectedNodes;

    void readTelemetry(TelemetrySnapshot& out) override { out = TelemetrySnapshot{}; }
    RackEntriesResult rackEntries(RackEntry* out, std::size_t capacity) override {
        // Copies no more than capacity entries but reports the full rack size: 5 entries with
        // capacity 3 copy 3 and return 5.
        for (std::size_t i = 0; i < rack.size() && i < capacity; ++i) out[i] = rack[i];
        return {rack.size(), true};
    }
    bool selectRackStage(std::int32_t node) override {
        selectedNodes.push_back(node);
        return true;
    }
    std::int32_t eqCompareSlot() override { return 0; }
    bool hasComponentHandler() override { return true; }
    EqPresetContext eqPresetContext() override { return context; }
    bool saveEqPreset(EqPresetContext, WideView path) override {
        saved.emplace_back(path);
        return presetAccepted;
    }
    bool loadEqPreset(EqPresetContext, WideView path) override {
        loaded.emplace_back(path);
        return presetAccepted;
    }
    bool isSessionBrowserAvailable() override { return browserAvailable; }
    SessionKey sessionKey() override {
        ++sessionCalls;
        return key;
    }
    std::vector<SessionInstance> sessionInstances(SessionKey k) override {
        ++sessionCalls;
        // With key 7, asking for 7 returns instances; asking for 3, or asking for anything while
        // key is 0, returns an empty list.
        return k != 0 && k == key ? instances : std::vector<SessionInstance>{};
    }
    SessionComparison compareWithInstance(SessionKey other) override {
        ++sessionCalls;
        compared.push_back(other);
        return key != 0 && other != 0 && other != key ? comparison : SessionComparison{};
    }
    bool setSessionAlias(SessionKey k, WideView alias) override {
        ++sessionCalls;
        aliases.emplace_back(k, std::u16string(alias));
        // The attempt is recorded in aliases before the refusal check, so refused aliases are
        // logged too.
        if (!aliasAccepted) return false;
        // Renames every instance carrying k, not only the first.
        for (auto& i : instances)
            if (i.key == k) i.alias = std::u16string(alias);
        return true;
    }
};

}  // namespace tavro::ui::testing
