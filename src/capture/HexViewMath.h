// Integer helpers shared by the hex view's geometry files. Internal to src/capture.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace hexview {

// Rounds towards minus infinity, so a byte above the first visible row lies on row -1, not row 0.
inline int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int toInt(int64_t v)
{
    return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace hexview
