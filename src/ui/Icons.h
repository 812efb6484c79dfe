// The program's icons and bitmaps, drawn once at first use (no image files to ship).
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QPixmap>

QIcon ResourceIcon(int id);  // 128 application icon, 143 small icon
// 154 the server pages' small bitmap, `size` in logical pixels, drawn for the device pixel ratio
// given (0: the application's).
QPixmap ResourceBitmap(int id, QSize size, qreal devicePixelRatio = 0);
// The symbol a message box shows for its kind, from sources up to 128 pixels; none for NoIcon.
QIcon MessageIcon(QMessageBox::Icon kind);
