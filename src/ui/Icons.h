// The program's icons and bitmaps, drawn once at first use (no image files to ship).
#pragma once

#include <QIcon>
#include <QPixmap>

QIcon ResourceIcon(int id);                  // 128 application icon, 143 small icon
QPixmap ResourceBitmap(int id, QSize size);  // 154 the server pages' small bitmap
