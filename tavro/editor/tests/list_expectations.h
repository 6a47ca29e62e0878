/*
 * Checks a list of Control values against a table of expected rows. ControlRow holds one expected
 * control. expectRows walks a run of the list beside the rows, comparing label, kind, parameter,
 * argument, bounds, style and the shared page-space flag. expectList also requires the lengths to
 * match. Labels are narrowed to ASCII for comparison and messages, and bar builds bottom-bar
 * rectangles.
 */
#pragma once
// Expected control lists as tables: one row per control.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tavro/editor/control.h"

namespace tavro::ui::testing {

// Parameter, argument and style default to 0, so rows can leave them out.
struct ControlRow {
    std::u16string_view label;
    ControlKind kind;
    std::uint32_t parameter = 0;
    std::int32_t argument = 0;
    RectF bounds;
    std::uint32_t style = 0;
};

// Each UTF-16 unit of 128 or above becomes '?', so "Über" narrows to "?ber".
inline std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Compares controls [first, first + rows) of a list with the rows, and their page-space flag.
inline void expectRows(std::span<const Control> list, std::size_t first, std::span<const ControlRow> rows,
                       bool pageSpace, const std::string& where) {
    // Stops the helper before indexing past the end. For example, first 3 with 4 rows needs at
    // least 7 controls.
    ASSERT_GE(list.size(), first + rows.size()) << where;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Control& c = list[first + i];
        const ControlRow& r = rows[i];
        const std::string what = where + " #" + std::to_string(first + i) + " " + narrow(r.label);
        EXPECT_EQ(narrow(c.label), narrow(r.label)) << what;
        EXPECT_EQ(c.kind, r.kind) << what;
        EXPECT_EQ(c.parameterId, r.parameter) << what;
        EXPECT_EQ(c.argument, r.argument) << what;
        EXPECT_FLOAT_EQ(c.bounds.x, r.bounds.x) << what;
        EXPECT_FLOAT_EQ(c.bounds.y, r.bounds.y) << what;
        EXPECT_FLOAT_EQ(c.bounds.width, r.bounds.width) << what;
        EXPECT_FLOAT_EQ(c.bounds.height, r.bounds.height) << what;
        EXPECT_EQ(c.style, r.style) << what;
        EXPECT_EQ(c.pageSpace, pageSpace) << what;
    }
}

// The whole list equals the rows.
inline void expectList(std::span<const Control> list, std::span<const ControlRow> rows, bool pageSpace,
                       const std::string& where) {
    // A length mismatch is reported but the rows are still compared. A longer list has only its
    // leading controls checked.
    EXPECT_EQ(list.size(), rows.size()) << where;
    expectRows(list, 0, rows, pageSpace, where);
}

// A bottom-bar span x0..x1.
constexpr RectF bar(float x0, float x1) { return {x0, 635, x1 - x0, 44}; }

}  // namespace tavro::ui::testing
