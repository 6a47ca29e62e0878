#include "lattis/editor/column_runs.h"

#include <cstdint>
#include <cstring>

namespace vask::lattiseditor {

std::vector<std::pair<int, int>> columnRuns(const std::vector<char>& marked, std::size_t most) {
    std::vector<std::pair<int, int>> runs;
    const int n = static_cast<int>(marked.size());
    for (int c = 0; c < n;) {
        if (!marked[static_cast<std::size_t>(c)]) {
            ++c;
            continue;
        }
        int end = c;
        while (end < n && marked[static_cast<std::size_t>(end)]) ++end;
        runs.emplace_back(c, end);
        c = end;
    }
    while (runs.size() > most && runs.size() > 1) {
        std::size_t joint = 0;
        for (std::size_t k = 1; k + 1 < runs.size(); ++k)
            if (runs[k + 1].first - runs[k].second < runs[joint + 1].first - runs[joint].second) joint = k;
        runs[joint].second = runs[joint + 1].second;
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(joint) + 1);
    }
    return runs;
}

void copyColumns(const platform::ImageView& from, const platform::ImageView& to, int left, int right, int top, int bottom) {
    for (int y = top; y < bottom; ++y)
        std::memcpy(to.row(y) + left, from.row(y) + left, static_cast<std::size_t>(right - left) * sizeof(std::uint32_t));
}

}  // namespace vask::lattiseditor
