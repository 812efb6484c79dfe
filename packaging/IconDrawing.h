// The program's icon (ResourceIcon 128) drawn at any size: a blue rounded square with a white
// "N" stroke. ui/Icons.cpp draws the sizes the program carries; this draws the larger ones the
// desktop's icon theme wants. The icon test compares the two at every size both have.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

inline constexpr int kHicolorSizes[] = {16, 32, 48, 64, 128, 256};

inline QPixmap DrawAppIcon(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
    p.fillPath(rounded, QColor(0x15, 0x65, 0xc0));
    p.setPen(QPen(Qt::white, qMax(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal m = size * 0.28;
    p.drawPolyline(QPolygonF({QPointF(m, size - m), QPointF(m, m), QPointF(size - m, size - m), QPointF(size - m, m)}));
    return pm;
}
