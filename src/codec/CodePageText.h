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

// The first character of text that the code page lacks (a send would carry '?' for it), or an
// empty string when the whole text encodes.
inline QString FirstUnencodable(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string_view view(utf8.constData(), size_t(utf8.size()));
    const std::optional<size_t> at = TextCodec::current().firstUnencodable(view);
    if (!at)
        return {};
    const std::string_view rest = view.substr(*at);
    return QString::fromUtf8(rest.data(), qsizetype(TextCodec::utf8Length(rest)));
}

inline QString FromCodePage(std::string_view bytes)
{
    return QString::fromStdString(TextCodec::current().decode(bytes));
}
