#pragma once
// A rectangle in logical units of the editor's 1120 x 776 design space
// (origin top left, y downwards), passed by value to every drawing call.
namespace vask::lattisrender {

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const Rect&) const = default;
};

}  // namespace vask::lattisrender
