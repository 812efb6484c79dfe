// The hicolor icon files show the program's own icon: at the sizes the program draws, the very
// pixmaps of its window icon; above them, the same drawing at the larger size.
#include <QImage>
#include <gtest/gtest.h>

#include "IconDrawing.h"
#include "ui/Icons.h"

namespace {

QImage Read(int size)
{
    return QImage(QStringLiteral(NORVALE_ICON_DIR "/%1x%1/apps/norvale.png").arg(size))
        .convertToFormat(QImage::Format_ARGB32);
}

TEST(IconFiles, AreTheProgramsIconAtEverySize)
{
    const QIcon icon = ResourceIcon(128);
    for (int size : kHicolorSizes) {
        const QImage file = Read(size);
        ASSERT_EQ(file.size(), QSize(size, size)) << size;
        const QImage drawn = DrawAppIcon(size).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(file, drawn) << size;
        if (icon.availableSizes().contains(QSize(size, size))) {
            EXPECT_EQ(file, icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32)) << size;
        }
    }
}

}  // namespace
