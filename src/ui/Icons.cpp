/*
 * Paints the icons and the bitmap with QPainter on every call: ResourceIcon gathers one
 * drawAppIcon drawing per size, while ResourceBitmap paints a picture of its own.
 */
#include "ui/Icons.h"

#include <QPainter>
#include <QPainterPath>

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
    const QColor base = id == 143 ? QColor(0x2e, 0x7d, 0x32) : QColor(0x15, 0x65, 0xc0);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(drawAppIcon(size, base));
    return icon;
}

QPixmap ResourceBitmap(int, QSize size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x15, 0x65, 0xc0), 1.5));
    const int w = size.width(), h = size.height();
    // The frame ends at 0.1 + 0.5 = 0.6 of the height, where the stem starts.
    p.drawRect(QRectF(w * 0.15, h * 0.1, w * 0.7, h * 0.5));
    p.drawLine(QPointF(w * 0.5, h * 0.6), QPointF(w * 0.5, h * 0.8));
    p.drawLine(QPointF(w * 0.2, h * 0.85), QPointF(w * 0.8, h * 0.85));
    return pm;
}
