// Writes the program's icon as PNG files for the hicolor theme: DIR/SIZExSIZE/apps/norvale.png.
// Run at build time on Qt's offscreen platform. The small sizes are the very pixmaps the program
// shows (ResourceIcon 128); the large ones are drawn the same way at their own size, so they stay
// sharp (the program's icon only carries sizes up to 64).
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstdio>

#include "IconDrawing.h"
#include "ui/Icons.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvale_icons DIR\n");
        return 2;
    }
    const QIcon icon = ResourceIcon(128);
    for (int size : kHicolorSizes) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        QPixmap pm = icon.availableSizes().contains(QSize(size, size)) ? icon.pixmap(size, size) : DrawAppIcon(size);
        if (!QDir().mkpath(dir) || !pm.save(dir + QStringLiteral("/norvale.png"), "PNG")) {
            std::fprintf(stderr, "norvale_icons: cannot write %s/norvale.png\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
