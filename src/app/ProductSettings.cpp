#include "app/ProductSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "auxiliary/DesDefaults.h"
#include "codec/DataCommandFile.h"
#include "codec/TextCodec.h"
#include "res/Strings.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {
ProductSettings &currentSettings()
{
    static ProductSettings settings = ProductSettings::defaults();
    return settings;
}

std::string address(const ProductSettings &s, const QString &path)
{
    return WebPageAddress(s.webHost.toStdString(), s.webPort, path.toStdString());
}

// The host part of the panes' addresses: a name or an address, nothing that would end or break
// the address (a zero byte, a control character, a blank, "/", "?", "#", "@"), and not empty.
bool UsableWebHost(std::string_view host)
{
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '/' || c == '?' || c == '#' || c == '@';
    });
}

// "cipher/sboxes": 512 numbers (eight tables of 64), decimal or 0x-hexadecimal, comma separated.
bool parseSBoxes(const QString &text, DesSBoxes &out)
{
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != 8 * 64)
        return false;
    DesSBoxes tables{};
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const qulonglong v = parts[i].trimmed().toULongLong(&ok, 0);
        if (!ok || v > 0xFFFFFFFFull)
            return false;
        tables[i / 64][i % 64] = static_cast<uint32_t>(v);
    }
    out = tables;
    return true;
}
}  // namespace

std::string ProductSettings::advertAddress() const
{
    return address(*this, advertPath);
}

std::string ProductSettings::newsAddress() const
{
    return address(*this, newsPath);
}

ProductSettings ProductSettings::defaults()
{
    ProductSettings s;
    s.supportEmail = QStringLiteral("support@norvale.example");
    s.contactNumber = QStringLiteral("800300303");
    s.aboutLine = QStringLiteral("网络调试助手 版权所有(C) 2026");
    s.codePage = QStringLiteral("GBK");
    s.webHost = QString::fromUtf8(DefaultWebHost().data(), qsizetype(DefaultWebHost().size()));
    s.webPort = DefaultWebPort();
    s.advertPath = QString::fromUtf8(DefaultAdvertPath().data(), qsizetype(DefaultAdvertPath().size()));
    s.newsPath = QString::fromUtf8(DefaultNewsPath().data(), qsizetype(DefaultNewsPath().size()));
    s.cipherKey = std::string(DefaultDesKey());
    s.advertEnciphered = std::string(DefaultAdvertEnciphered());
    s.newsEnciphered = std::string(DefaultNewsEnciphered());
    s.sboxes = StandardDesSBoxes();
    return s;
}

// The [tls] section; a value that is not one of its kind keeps the default.
template <class Entry, class Ignore>
void readTls(const Entry &entry, const Ignore &ignore, TlsSettings &tls)
{
    auto flag = [&entry, &ignore](std::string_view key, bool &value) {
        if (const std::optional<std::string> found = entry("tls", key)) {
            const QString v = QString::fromStdString(*found).trimmed();
            if (v == QLatin1String("1") || v == QLatin1String("0"))
                value = v == QLatin1String("1");
            else
                ignore("tls", key, *found, value ? "1" : "0");
        }
    };
    auto path = [&entry](std::string_view key, std::string &value) {
        if (const std::optional<std::string> found = entry("tls", key))
            value = QString::fromStdString(*found).trimmed().toStdString();
    };
    flag("server", tls.server);
    flag("verify", tls.verify);
    path("certFile", tls.certFile);
    path("keyFile", tls.keyFile);
    path("caFile", tls.caFile);
    if (const std::optional<std::string> alpn = entry("tls", "alpn"))
        tls.alpn = ParseAlpnList(*alpn);
    if (const std::optional<std::string> seconds = entry("tls", "handshakeTimeout")) {
        bool ok = false;
        const int value = QString::fromStdString(*seconds).trimmed().toInt(&ok);
        if (ok && value > 0 && value <= 3600)
            tls.handshakeTimeoutMs = value * 1000;
        else
            ignore("tls", "handshakeTimeout", *seconds, std::to_string(tls.handshakeTimeoutMs / 1000));
    }
}

ProductSettings ProductSettings::load(const QString &path)
{
    ProductSettings s = defaults();
    // The profile reader of datacmd.ini: a value is the text after "=" as written (commas and
    // all), and a directory or FIFO at the path is never read or waited on.
    const std::optional<std::string> file = ReadProfileText(path.toStdString());
    if (!file)
        return s;
    auto entry = [&file](std::string_view section, std::string_view key) {
        return ProfileEntryFromText(*file, section, key, kMaxSettingBytes);
    };
    // The reader ends a value at a zero byte, so that "host=ex<NUL>ample" would quietly read as
    // "ex". A value that must be a name or a number is read from a copy with the zero bytes
    // marked (DEL, itself no part of any such value), and one with a mark in it is not used.
    std::string marked = *file;
    std::replace(marked.begin(), marked.end(), '\0', '\x7f');
    auto strict = [&marked](std::string_view section, std::string_view key) {
        return ProfileEntryFromText(marked, section, key, kMaxSettingBytes);
    };
    auto text = [&entry](std::string_view section, std::string_view key, QString &value) {
        if (const std::optional<std::string> found = entry(section, key))
            value = QString::fromStdString(*found);
    };
    // A value that cannot be used keeps the built-in one, and says so.
    auto ignore = [&s](std::string_view section, std::string_view key, const std::string &value,
                       const std::string &builtIn) {
        std::string name;  // "[web] port", appended piece by piece (GCC 12 at -O3 warns on a chain of +)
        name.append("[").append(section).append("] ").append(key);
        s.ignored.push_back({std::move(name), value, builtIn});
    };
    auto bytes = [&entry](std::string_view section, std::string_view key, std::string &value) {
        if (std::optional<std::string> found = entry(section, key))
            value = std::move(*found);
    };
    text("product", "supportEmail", s.supportEmail);
    text("product", "contactNumber", s.contactNumber);
    text("product", "aboutLine", s.aboutLine);
    // A bound is a positive number; anything else keeps the default (memory stays bounded).
    auto bound = [&strict, &ignore](std::string_view section, std::string_view key, uint64_t &value) {
        const std::optional<std::string> found = strict(section, key);
        if (!found)
            return;
        bool ok = false;
        const qulonglong number = QString::fromStdString(*found).trimmed().toULongLong(&ok);
        if (ok && number > 0)
            value = number;
        else
            ignore(section, key, *found, std::to_string(value));
    };
    bound("log", "maxLines", s.logMaxLines);
    bound("display", "maxBytes", s.displayMaxBytes);
    // A switch reads as the words people write for on and off; anything else keeps it off.
    auto flag = [&strict, &ignore](std::string_view key, bool &value) {
        const std::optional<std::string> found = strict("display", key);
        if (!found)
            return;
        const QString word = QString::fromStdString(*found).trimmed().toLower();
        for (const char *on : {"1", "true", "yes", "on"})
            if (word == QLatin1String(on)) {
                value = true;
                return;
            }
        for (const char *off : {"0", "false", "no", "off"})
            if (word == QLatin1String(off)) {
                value = false;
                return;
            }
        ignore("display", key, *found, value ? "true" : "false");
    };
    flag("showSent", s.display.showSent);
    flag("showTime", s.display.showTime);
    flag("bothForms", s.display.bothForms);
    if (const std::optional<std::string> format = strict("display", "timeFormat")) {
        if (const std::optional<TimeFormat> parsed =
                ParseTimeFormat(QString::fromStdString(*format).trimmed().toStdString()))
            s.display.timeFormat = *parsed;
        else
            ignore("display", "timeFormat", *format,
                   s.display.timeFormat == TimeFormat::Absolute     ? "absolute"
                   : s.display.timeFormat == TimeFormat::SinceFirst ? "first"
                                                                    : "previous");
    }
    if (const std::optional<std::string> codePage = strict("text", "codepage")) {
        if (TextCodec(*codePage).isValid())
            s.codePage = QString::fromStdString(*codePage);
        else
            ignore("text", "codepage", *codePage, s.codePage.toStdString());
    }
    text("capture", "interface", s.captureInterface);
    s.captureInterface = s.captureInterface.trimmed();
    text("capture", "pcapFile", s.capturePcapFile);
    // ippacket.txt's bound: any number, 0 (the default) for none.
    if (const std::optional<std::string> found = strict("capture", "maxRecordBytes")) {
        bool ok = false;
        const qulonglong number = QString::fromStdString(*found).trimmed().toULongLong(&ok);
        if (ok)
            s.captureMaxRecordBytes = number;
        else
            ignore("capture", "maxRecordBytes", *found, "0");
    }
    if (const std::optional<std::string> ttl = strict("udp", "multicastTtl")) {
        bool ok = false;
        const int value = QString::fromStdString(*ttl).trimmed().toInt(&ok);
        if (ok && value >= 0 && value <= 255)
            s.multicastTtl = value;
        else
            ignore("udp", "multicastTtl", *ttl, std::to_string(s.multicastTtl));
    }
    readTls(entry, ignore, s.tls);
    // Whether the file moves a pane's page (host, port, path) or changes the cipher.
    auto given = [&entry](std::string_view section, std::string_view key) { return entry(section, key).has_value(); };
    const bool placeGiven =
        given("web", "host") || given("web", "port") || given("cipher", "key") || given("cipher", "sboxes");
    const bool advertGiven = placeGiven || given("web", "advertPath");
    const bool newsGiven = placeGiven || given("web", "newsPath");
    if (const std::optional<std::string> host = strict("web", "host")) {
        if (UsableWebHost(*host))
            s.webHost = QString::fromStdString(*host);
        else
            ignore("web", "host", *host, s.webHost.toStdString());
    }
    if (const std::optional<std::string> port = strict("web", "port")) {
        bool ok = false;
        const int value = QString::fromStdString(*port).toInt(&ok);
        if (ok && value > 0 && value < 65536)
            s.webPort = value;
        else
            ignore("web", "port", *port, std::to_string(s.webPort));
    }
    text("web", "advertPath", s.advertPath);
    text("web", "newsPath", s.newsPath);
    bytes("web", "advertEnciphered", s.advertEnciphered);
    bytes("web", "newsEnciphered", s.newsEnciphered);
    bytes("cipher", "key", s.cipherKey);
    if (const std::optional<std::string> tables = strict("cipher", "sboxes"))
        if (!parseSBoxes(QString::fromStdString(*tables), s.sboxes))
            ignore("cipher", "sboxes", *tables, str::kStandardSBoxes);
    // The built-in enciphered addresses stand for the built-in page. Where the file moves a page
    // but gives no enciphered address of its own, the pane's stored address is the one host, port
    // and path build, enciphered with the cipher in force, so that the pane deciphers exactly it.
    const CDesCipher cipher(s.cipherKey, s.sboxes);
    auto enciphered = [&cipher](std::string plain) {
        plain.push_back('\0');
        return cipher.Encipher(plain);
    };
    if (advertGiven && !given("web", "advertEnciphered"))
        s.advertEnciphered = enciphered(s.advertAddress());
    if (newsGiven && !given("web", "newsEnciphered"))
        s.newsEnciphered = enciphered(s.newsAddress());
    return s;
}

QString ProductSettings::defaultPath()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/norvale/norvale.conf");
}

const ProductSettings &ProductSettings::current()
{
    return currentSettings();
}

void ProductSettings::setCurrent(const ProductSettings &settings)
{
    currentSettings() = settings;
}
