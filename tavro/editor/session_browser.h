#pragma once
// The session browser: a modeless dialog that lists the other TAVRO
// instances of the host process, lets the user pin favourites and give
// them aliases, and compares this instance's output spectrum with a
// selected instance's, with a hint where the two overlap. The instances,
// their names, colours and levels come from the controller (the Host's
// session slots); the browser only presents them and keeps copies.
//
// One Browser per editor window, made on first use and kept until the
// editor goes: closing the dialog keeps the pinned keys and the "Pinned
// only" state. Every dialog callback holds a shared reference to the
// browser while it runs. The comparison graph is drawn on our Canvas.
// UI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/canvas.h"
#include "platform/dialog.h"
#include "platform/image.h"
#include "platform/window.h"
#include "tavro/controller/host.h"

namespace tavro::ui::session_browser {

// Control ids of the dialog.
inline constexpr int kSearchEdit = 301;
inline constexpr int kInstanceList = 302;
inline constexpr int kPinnedOnlyBox = 303;
inline constexpr int kPinButton = 304;
inline constexpr int kAliasEdit = 305;
inline constexpr int kSaveAliasButton = 306;
inline constexpr int kGraph = 307;
inline constexpr int kStatusText = 308;
inline constexpr int kCloseButton = 2;  // IDCANCEL
inline constexpr int kRefreshTimer = 1;
inline constexpr int kRefreshPeriodMs = 100;
inline constexpr int kMaxTextUnits = 80;  // search and alias edits
inline constexpr int kBands = 28;

inline constexpr const char* kTitle = "TAVRO Session";
inline constexpr const char* kNoLocalText = "Local TAVRO processor is unavailable in this process.";
inline constexpr const char* kSelectOtherText = "Select another TAVRO to compare live levels.";
inline constexpr const char* kWaitingText = "Waiting for recent playback from both instances.";
inline constexpr const char* kNoOverlapText = "No strong overlap in this window.";

// The centre of band i: 40 x 2^(i/3) Hz.
double bandCentreHz(int band) noexcept;
// The list text of an instance before decorations: the alias, else the
// name, else "TAVRO " and the key.
std::u16string instanceLabel(const SessionInstance& instance);
// The status line for the current selection and comparison.
std::string comparisonStatus(SessionKey thisKey, SessionKey selectedKey, const SessionComparison& comparison);

// What the graph draws: the comparison and the two curve colours.
struct GraphData {
    SessionComparison comparison;
    vask::platform::Argb localColour = 0xFF95DBBC;     // (149, 219, 188)
    vask::platform::Argb selectedColour = 0xFF97C3F2;  // (151, 195, 242)
};
// The curve colours: each instance's channel colour lightened
// (c' = floor(2c / 3) + 85 per channel), the defaults for an instance
// without colour or not listed, and (219, 173, 243) for the selected curve
// when both would be the same.
void chooseCurveColours(GraphData& data, const std::vector<SessionInstance>& instances, SessionKey thisKey,
                        SessionKey selectedKey);
// Draws the comparison graph into `r` (device pixels of the canvas).
void drawComparisonGraph(vask::platform::Canvas& canvas, const vask::platform::RectF& r, const GraphData& data);
// Where the graph drawn into `r` differs between `before` and `after`
// (empty when nowhere): the bars and curve segments that moved, or the
// whole graph when a colour changed.
vask::platform::IRect graphChangedArea(const vask::platform::IRect& r, const GraphData& before, const GraphData& after);

class Browser final : public std::enable_shared_from_this<Browser>, private vask::platform::DialogHandler {
public:
    // `owner` is the editor window (the dialog's owner), `host` the
    // controller's interface; both outlive the browser's use of them (the
    // owner is followed through its lifetime token).
    static std::shared_ptr<Browser> create(vask::platform::Window& owner, Host& host);
    ~Browser() override;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Activates the dialog when it is open, else makes it (shown when the
    // owner window is visible). False when it could not be made.
    bool open();
    // Destroys the dialog (the browser's memory stays).
    void close();
    bool isOpen() const;
    // The open dialog, or null.
    vask::platform::Dialog* dialog() const;

    // ---- read-outs (tests) ----
    SessionKey thisKey() const noexcept { return thisKey_; }
    SessionKey selectedKey() const noexcept { return selectedKey_; }
    const std::vector<SessionKey>& pinnedKeys() const noexcept { return pinned_; }
    bool pinnedOnly() const noexcept { return pinnedOnly_; }
    const std::vector<SessionInstance>& instances() const noexcept { return instances_; }
    const std::vector<SessionKey>& listedKeys() const noexcept { return listed_; }
    const SessionComparison& comparison() const noexcept { return comparison_; }
    // How often the list box was rebuilt.
    std::uint64_t listFills() const noexcept { return listFills_; }
    // How often the graph's still parts were drawn into their kept pixels.
    int graphStillBuilds() const noexcept { return graphStillBuilds_; }

private:
    Browser(vask::platform::Window& owner, Host& host);

    // DialogHandler
    bool init(vask::platform::Dialog& d) override;
    void command(vask::platform::Dialog& d, int id, vask::platform::Notification code) override;
    void timer(vask::platform::Dialog& d, int id) override;
    void destroyed(vask::platform::Dialog& d) override;

    bool ownerAlive() const noexcept;
    bool stillOurs(const vask::platform::Dialog& d) const noexcept;
    void fillSessionList(vask::platform::Dialog& d);
    void updateSelection(vask::platform::Dialog& d);
    void updateComparison(vask::platform::Dialog& d, bool force);
    void togglePin(vask::platform::Dialog& d);
    void saveAlias(vask::platform::Dialog& d);
    void drawGraph(vask::platform::Canvas& canvas, const vask::platform::RectF& r);
    // Brings the kept graph pixels up to `data`; false when they cannot be had.
    bool updateGraphPixels(const vask::platform::RectF& r, const vask::platform::Matrix& m, const GraphData& data);
    bool listed(SessionKey key) const noexcept;
    bool pinned(SessionKey key) const noexcept;

    vask::platform::Window* owner_;
    std::weak_ptr<const bool> ownerToken_;
    Host* host_;
    std::unique_ptr<vask::platform::ModelessDialog> modeless_;
    vask::platform::Dialog* dialog_ = nullptr;  // while the dialog exists
    SessionKey selectedKey_ = 0;
    std::vector<SessionKey> pinned_;
    bool pinnedOnly_ = false;
    std::vector<SessionInstance> instances_;
    std::vector<SessionKey> listed_;
    SessionKey thisKey_ = 0;
    SessionComparison comparison_;
    // What the dialog shows now: the refresh repaints the graph and sets the
    // status text only when they differ (nothing is drawn while nothing moves).
    std::optional<GraphData> graphShown_;
    std::optional<std::string> statusShown_;
    std::uint64_t listFills_ = 0;
    // The graph as drawn into the dialog's device pixels `graphBox_`: its
    // still parts (background, grid, labels, legend) with these curve
    // colours, and the whole graph (those with the bars and curves of
    // `graphPixelsFor_` drawn over); a paint copies from the latter.
    vask::platform::Image graphStill_;
    vask::platform::Image graphPixels_;
    vask::platform::IRect graphBox_;
    std::pair<vask::platform::Argb, vask::platform::Argb> graphStillColours_{};
    std::optional<GraphData> graphPixelsFor_;
    int graphStillBuilds_ = 0;
};

}  // namespace tavro::ui::session_browser
