#include "ui/Icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <map>

namespace {
QPixmap drawAppIcon(int size, QColor base)
{
    QPixmap pm(size, size);
    // A new pixmap's pixels are undefined, and the corners outside the rounded square are never
    // painted.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
    p.fillPath(rounded, base);
    // A tenth of the size, so 1.6 at 16; the 1.5 minimum counts only below 15.
    p.setPen(QPen(Qt::white, qMax(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal m = size * 0.28;
    p.drawPolyline(QPolygonF({QPointF(m, size - m), QPointF(m, m), QPointF(size - m, size - m), QPointF(size - m, m)}));
    return pm;
}
}  // namespace

QIcon ResourceIcon(int id)
{
    // Drawn once per application: the window, the tray and the status bar each ask for them while
    // the window is built, and seven antialiased sizes up to 256 pixels cost a millisecond or two
    // every time. The pixmaps go before the application does.
    static std::map<int, QIcon> *drawn = nullptr;
    if (!drawn) {
        drawn = new std::map<int, QIcon>;
        qAddPostRoutine([] {
            delete drawn;
            drawn = nullptr;
        });
    }
    const auto found = drawn->find(id);
    if (found != drawn->end())
        return found->second;
    const QColor base = id == 143 ? QColor(0x2e, 0x7d, 0x32) : QColor(0x15, 0x65, 0xc0);
    QIcon icon;
    // Up to 256 pixels: at a scale factor of 2 or more a 48- or 64-pixel icon is drawn from a
    // source at least as large, never enlarged.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawAppIcon(size, base));
    drawn->emplace(id, icon);
    return icon;
}

namespace {
// The four message box symbols, drawn at any size: the style's own are 32-pixel images, blurred
// when a scale factor enlarges them.
QPixmap drawMessageIcon(QMessageBox::Icon kind, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qMax(1, int(s * 0.62)));
    p.setFont(font);
    const QRectF box(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    if (kind == QMessageBox::Warning) {
        QPainterPath triangle;
        triangle.moveTo(s * 0.5, s * 0.06);
        triangle.lineTo(s * 0.96, s * 0.92);
        triangle.lineTo(s * 0.04, s * 0.92);
        triangle.closeSubpath();
        p.fillPath(triangle, QColor(0xf9, 0xa8, 0x25));
        p.setPen(Qt::black);
        p.drawText(QRectF(0, s * 0.2, s, s * 0.72), Qt::AlignCenter, QStringLiteral("!"));
        return pm;
    }
    const QColor fill = kind == QMessageBox::Critical ? QColor(0xc6, 0x28, 0x28) : QColor(0x15, 0x65, 0xc0);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    p.setPen(Qt::white);
    const QString mark = kind == QMessageBox::Critical   ? QStringLiteral("\u00D7")
                         : kind == QMessageBox::Question ? QStringLiteral("?")
                                                         : QStringLiteral("i");
    p.drawText(box, Qt::AlignCenter, mark);
    return pm;
}
}  // namespace

QIcon MessageIcon(QMessageBox::Icon kind)
{
    QIcon icon;
    if (kind == QMessageBox::NoIcon)
        return icon;
    for (int size : {16, 32, 48, 64, 96, 128})
        icon.addPixmap(drawMessageIcon(kind, size));
    return icon;
}

QPixmap ResourceBitmap(int, QSize size, qreal devicePixelRatio)
{
    // Drawn in device pixels, so that a scale factor gives finer lines, not enlarged ones.
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pm((QSizeF(size) * dpr).toSize());
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x15, 0x65, 0xc0), 1.5));
    const int w = size.width(), h = size.height();
    p.drawRect(QRectF(w * 0.15, h * 0.1, w * 0.7, h * 0.5));
    p.drawLine(QPointF(w * 0.5, h * 0.6), QPointF(w * 0.5, h * 0.8));
    p.drawLine(QPointF(w * 0.2, h * 0.85), QPointF(w * 0.8, h * 0.85));
    return pm;
}
