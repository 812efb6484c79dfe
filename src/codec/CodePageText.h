// Widget text to and from the bytes of the configured code page (see TextCodec).
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "codec/TextCodec.h"

inline std::string ToCodePage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return TextCodec::current().encode({utf8.constData(), size_t(utf8.size())});
}

inline QString FromCodePage(std::string_view bytes)
{
    return QString::fromStdString(TextCodec::current().decode(bytes));
}
