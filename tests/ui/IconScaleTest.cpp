// Icons and bitmaps at a scale factor of 2 (a 4K screen, QT_SCALE_FACTOR=2): each is drawn from a
// source at least as large as the device pixels it covers, never an enlarged smaller one.
#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/Icons.h"

namespace {

int largestSource(const QIcon &icon)
{
    int largest = 0;
    for (const QSize &size : icon.availableSizes())
        largest = std::max(largest, size.width());
    return largest;
}

TEST(IconScale, IconsHaveSourcesForTwiceTheirLargestUse)
{
    struct Case {
        const char *name;
        QIcon icon;
        int largestUse;  // logical pixels: the window icon at 48, message box symbols at 32..48
    };
    for (const Case &c : {Case{"application", ResourceIcon(128), 64}, Case{"small", ResourceIcon(143), 64},
                          Case{"warning", MessageIcon(QMessageBox::Warning), 48},
                          Case{"critical", MessageIcon(QMessageBox::Critical), 48},
                          Case{"information", MessageIcon(QMessageBox::Information), 48},
                          Case{"question", MessageIcon(QMessageBox::Question), 48}}) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(largestSource(c.icon), 2 * c.largestUse);
        const QPixmap twice = c.icon.pixmap(QSize(32, 32), 2.0);
        EXPECT_EQ(twice.size(), QSize(64, 64));
        EXPECT_EQ(twice.devicePixelRatio(), 2.0);
    }
    EXPECT_TRUE(MessageIcon(QMessageBox::NoIcon).isNull());
}

TEST(IconScale, BitmapIsDrawnInDevicePixels)
{
    const QPixmap bitmap = ResourceBitmap(154, QSize(40, 24), 2.0);
    EXPECT_EQ(bitmap.size(), QSize(80, 48));
    EXPECT_EQ(bitmap.devicePixelRatio(), 2.0);
    EXPECT_EQ(bitmap.deviceIndependentSize().toSize(), QSize(40, 24));
}

}  // namespace
