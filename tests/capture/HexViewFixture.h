// What the hex view's geometry tests share: the metrics they measure with and a measured view of
// some bytes at 16 per row, with clicks and keys as a user gives them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "capture/HexViewGeometry.h"

namespace hexview_test {

using G = HexViewGeometry;
constexpr int kCw = 8;   // character width the tests measure with
constexpr int kLh = 20;  // line height
constexpr int kHexX = 9 * kCw;
constexpr int kTextX = (9 + 3 * 16) * kCw;

inline std::vector<uint8_t> pattern(int n)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[size_t(i)] = uint8_t(i * 7 + 3);
    return bytes;
}

// A view of the given bytes at 16 per row, `lines` whole lines high, its layout measured.
struct View {
    G g;
    std::vector<uint8_t> bytes;

    explicit View(std::vector<uint8_t> data, int lines = 10, int width = 800) : bytes(std::move(data))
    {
        g.SetBytesPerRow(16);
        g.setClientSize(width, lines * kLh + kLh / 2);  // half a line spare: only whole rows count
        g.SetData(bytes.data(), int32_t(bytes.size()));
        g.MeasureLayout(kCw, kLh);
    }
    explicit View(int n, int lines = 10) : View(pattern(n), lines) {}

    // Clicks that place the caret as a user would.
    void clickHigh(int byte) { ASSERT_TRUE(click(kHexX + 3 * col(byte) * kCw + 1, row(byte))); }
    void clickLow(int byte) { ASSERT_TRUE(click(kHexX + (3 * col(byte) + 1) * kCw + 1, row(byte))); }
    void clickText(int byte) { ASSERT_TRUE(click(kTextX + col(byte) * kCw + 1, row(byte))); }
    bool click(int x, int rowNumber) { return g.HitTest(x, rowNumber * kLh + 3); }
    int col(int byte) const { return (byte - g.TopIndex()) % 16; }
    int row(int byte) const { return (byte - g.TopIndex()) / 16; }
    void key(int code, bool shift = false, bool ctrl = false)
    {
        // The widget raises the flag for every key that reaches it; the key's moves lower it.
        g.setKeyMoveFlag(1);
        g.KeyDown(code, shift, ctrl);
    }
};

}  // namespace hexview_test
