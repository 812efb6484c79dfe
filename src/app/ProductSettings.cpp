#include "app/ProductSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "auxiliary/DesDefaults.h"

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

ProductSettings ProductSettings::load(const QString &path)
{
    ProductSettings s = defaults();
    if (!QFileInfo::exists(path))
        return s;
    QSettings file(path, QSettings::IniFormat);
    auto text = [&file](const char *key, const QString &fallback) {
        return file.value(QString::fromLatin1(key), fallback).toString();
    };
    s.supportEmail = text("product/supportEmail", s.supportEmail);
    s.contactNumber = text("product/contactNumber", s.contactNumber);
    s.aboutLine = text("product/aboutLine", s.aboutLine);
    s.codePage = text("text/codepage", s.codePage);
    s.captureInterface = text("capture/interface", s.captureInterface).trimmed();
    s.webHost = text("web/host", s.webHost);
    bool ok = false;
    const int port = file.value(QStringLiteral("web/port"), s.webPort).toInt(&ok);
    if (ok && port > 0 && port < 65536)
        s.webPort = port;
    s.advertPath = text("web/advertPath", s.advertPath);
    s.newsPath = text("web/newsPath", s.newsPath);
    s.advertEnciphered = text("web/advertEnciphered", QString::fromStdString(s.advertEnciphered)).toStdString();
    s.newsEnciphered = text("web/newsEnciphered", QString::fromStdString(s.newsEnciphered)).toStdString();
    s.cipherKey = text("cipher/key", QString::fromStdString(s.cipherKey)).toStdString();
    if (file.contains(QStringLiteral("cipher/sboxes")))
        parseSBoxes(file.value(QStringLiteral("cipher/sboxes")).toStringList().join(QLatin1Char(',')), s.sboxes);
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
