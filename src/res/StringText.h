// The string table's texts as QString, for the widget code.
#pragma once

#include <QString>

#include "res/Strings.h"

inline QString S(const char *text)
{
    return QString::fromUtf8(text);
}
