// The editor's layout at the three reference sizes: valid frames, client
// rectangles, value fields and the hit test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bronek/editor/layout.h"

namespace {

using namespace vask::bronek060::editor;
using family::Frame;

std::string text(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height);
}

void expectRect(const Rect& actual, Rect expected, const std::string& what) {
    EXPECT_EQ(actual, expected) << what << ": " << text(actual);
}

TEST(EditorLayout, FrameValidity) {
    EXPECT_TRUE((Frame{720, 460}.valid()));
    EXPECT_TRUE((Frame{576, 368}.valid()));
    EXPECT_TRUE((Frame{1152, 736}.valid()));
    EXPECT_TRUE((Frame{900, 575}.valid()));
    EXPECT_FALSE((Frame{900, 576}.valid()));
    EXPECT_FALSE((Frame{575, 367}.valid()));
    EXPECT_FALSE((Frame{1153, 737}.valid()));
    EXPECT_FALSE((Frame{0, 0}.valid()));
    EXPECT_EQ(family::heightFor(500), 319);
    // An invalid frame maps nothing and hits nothing.
    expectRect(Frame{900, 576}.device(designRect(Control::massDial)), {}, "invalid frame");
    expectRect(Frame{900, 576}.field(Control::massDial), {}, "invalid frame field");
    EXPECT_EQ((Frame{900, 576}.hit(180, 250)), 0u);
}

TEST(EditorLayout, RectanglesAtTheThreeSizes) {
    struct Case {
        Frame frame;
        Control control;
        Rect rect;
        Rect field;
    };
    const Case cases[] = {
        {{720, 460}, Control::massDial, {89, 174, 182, 179}, {137, 323, 86, 30}},
        {{720, 460}, Control::liftDial, {449, 174, 182, 179}, {497, 323, 86, 30}},
        {{720, 460}, Control::toneDial, {0, 396, 90, 64}, {8.5f, 435, 73, 18}},
        {{720, 460}, Control::tiltVoicing, {180, 396, 90, 64}, {}},
        {{720, 460}, Control::bloomFace, {660, 396, 60, 64}, {}},
        {{720, 460}, Control::powerRocker, {200, 0, 180, 56}, {}},
        {{576, 368}, Control::massDial, {71, 139, 146, 143}, {101, 252, 86, 30}},
        {{576, 368}, Control::toneDial, {0, 317, 72, 51}, {4, 348, 64, 18}},
        {{576, 368}, Control::bloomFace, {528, 317, 48, 51}, {}},
        {{1152, 736}, Control::massDial, {142, 278, 292, 287}, {245, 535, 86, 30}},
        {{1152, 736}, Control::toneDial, {0, 634, 144, 102}, {35.5f, 696, 73, 18}},
        {{1152, 736}, Control::contrastRocker, {608, 0, 288, 90}, {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.frame.width) + " control " + std::to_string(static_cast<int>(c.control));
        expectRect(c.frame.device(designRect(c.control)), c.rect, what);
        expectRect(c.frame.field(c.control), c.field, what + " field");
    }
    expectRect(designRect(Control::none), {}, "none");
    expectRect(designRect(static_cast<Control>(4)), {}, "unused value");
}

// Edges are rounded, not sizes: the bottom strip tiles the client width
// exactly and no two controls overlap, at every size.
TEST(EditorLayout, ControlsTileWithoutGapsOrOverlap) {
    for (const Frame frame : {Frame{576, 368}, Frame{720, 460}, Frame{900, 575}, Frame{1152, 736}}) {
        float x = 0;
        for (Control c : {Control::toneDial, Control::driveDial, Control::tiltVoicing, Control::focusVoicing,
                          Control::classicFace, Control::airFace, Control::spiralFace, Control::surgeFace,
                          Control::ascendFace, Control::bloomFace}) {
            const Rect r = frame.device(designRect(c));
            EXPECT_EQ(r.x, x) << frame.width;
            EXPECT_EQ(r.y + r.height, static_cast<float>(frame.height)) << frame.width;
            x = r.x + r.width;
        }
        EXPECT_EQ(x, static_cast<float>(frame.width));
        for (Control a : faceControls)
            for (Control b : faceControls) {
                if (a == b) continue;
                const Rect ra = frame.device(designRect(a)), rb = frame.device(designRect(b));
                const bool apart = ra.x + ra.width <= rb.x || rb.x + rb.width <= ra.x || ra.y + ra.height <= rb.y ||
                                   rb.y + rb.height <= ra.y;
                EXPECT_TRUE(apart) << frame.width << " " << static_cast<int>(a) << " " << static_cast<int>(b);
            }
    }
}

TEST(EditorLayout, HitTest) {
    const Frame f{720, 460};
    EXPECT_EQ(hitControl(f.hit(180, 250)), Control::massDial);
    EXPECT_FALSE(hitInField(f.hit(180, 250)));
    const std::uint64_t lift = f.hit(540, 338);
    EXPECT_EQ(hitControl(lift), Control::liftDial);
    EXPECT_TRUE(hitInField(lift));
    EXPECT_EQ(lift, static_cast<std::uint64_t>(Control::liftDial) | (std::uint64_t{1} << 32));
    for (float y : {397.0f, 420.0f, 459.0f}) EXPECT_EQ(f.hit(225, y), static_cast<std::uint64_t>(Control::tiltVoicing));
    // Right and bottom edges are outside.
    EXPECT_EQ(hitControl(f.hit(270.9f, 250)), Control::massDial);
    EXPECT_EQ(hitControl(f.hit(271, 250)), Control::none);
    EXPECT_EQ(hitControl(f.hit(179.9f, 396)), Control::driveDial);
    EXPECT_EQ(hitControl(f.hit(180, 396)), Control::tiltVoicing);
    EXPECT_EQ(hitControl(f.hit(380, 10)), Control::contrastRocker);
    EXPECT_EQ(hitControl(f.hit(379.9f, 10)), Control::powerRocker);
    EXPECT_EQ(f.hit(720, 0), 0u);
    EXPECT_EQ(f.hit(0, 460), 0u);
    EXPECT_EQ(f.hit(-0.5f, 420), 0u);
    EXPECT_EQ(f.hit(NAN, 420), 0u);
    EXPECT_EQ(f.hit(10, INFINITY), 0u);
    EXPECT_EQ(f.hit(719, 0), 0u);  // the wordmark is no control
    // The value field at the largest size: the Tone field begins at 35.5.
    const Frame big{1152, 736};
    EXPECT_FALSE(hitInField(big.hit(35, 700)));
    EXPECT_TRUE(hitInField(big.hit(35.5f, 700)));
    EXPECT_EQ(hitControl(big.hit(1151, 735)), Control::bloomFace);
}

TEST(EditorLayout, ControlTables) {
    EXPECT_EQ(faceIndex(Control::powerRocker), 0);
    EXPECT_EQ(faceIndex(Control::bloomFace), 13);
    EXPECT_EQ(faceIndex(Control::none), -1);
    EXPECT_EQ(parameterOf(Control::massDial), 0);
    EXPECT_EQ(parameterOf(Control::driveDial), 3);
    EXPECT_EQ(parameterOf(Control::powerRocker), 8);
    EXPECT_EQ(parameterOf(Control::contrastRocker), 9);
    EXPECT_EQ(parameterOf(Control::tiltVoicing), -1);
    EXPECT_EQ(parameterOf(Control::airFace), -1);
    EXPECT_EQ(profileIndexOf(Control::ascendFace), 4);
    EXPECT_TRUE(isDial(Control::toneDial));
    EXPECT_FALSE(isDial(Control::powerRocker));
}

}  // namespace
