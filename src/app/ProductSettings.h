// Values built into the product, each overridable by the settings file
// $XDG_CONFIG_HOME/norvale/norvale.conf. The program reads it once at start and never writes it.
// The file has the format of datacmd.ini and is read by the same profile reader: [section] lines,
// key=value lines, a value being the text after "=" as written (trimmed, one pair of enclosing
// quotes removed), UTF-8.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "auxiliary/CDesCipher.h"
#include "net/Tls.h"
#include "ui/SessionTable.h"

// A key of the settings file whose value cannot be used, and the built-in value used instead.
struct IgnoredSetting {
    std::string key;  // "[web] port"
    std::string value;
    std::string builtIn;
};

struct ProductSettings {
    // Longest value kept (the rest is cut); the S-box tables are the longest that make sense.
    static constexpr size_t kMaxSettingBytes = 16 * 1024;

    QString supportEmail;
    QString contactNumber;
    QString aboutLine;
    QString codePage;                              // text/codepage: GBK unless set
    QString captureInterface;                      // capture/interface: the adapter to capture on, "" to look it up
    QString capturePcapFile;                       // capture/pcapFile: a capture file of every capture, "" for none
    uint64_t captureMaxRecordBytes = 0;            // capture/maxRecordBytes: ippacket.txt's largest size, 0 for none
    uint64_t logMaxLines = 1000000;                // log/maxLines: the system log keeps the newest
    uint64_t displayMaxBytes = uint64_t(1) << 30;  // display/maxBytes: each data display's bound
    // display/showSent, showTime, bothForms (true/false, 1/0, yes/no, on/off) and timeFormat
    // (absolute, first, previous): what the data displays start with; all off by default.
    DisplayOptions display;
    int multicastTtl = 1;  // udp/multicastTtl: the TTL (hop limit) of the client's multicast datagrams, 0..255

    TlsSettings tls;  // [tls]: the TCP server's and the client's TLS

    // The web panes.
    QString webHost;
    int webPort = 8000;
    QString advertPath;
    QString newsPath;
    std::string cipherKey;
    std::string advertEnciphered;
    std::string newsEnciphered;
    DesSBoxes sboxes{};

    // What load() could not use, in the file's key order; the program logs each at start-up.
    std::vector<IgnoredSetting> ignored;

    std::string advertAddress() const;  // http://host:port/path, the plain address
    std::string newsAddress() const;

    static ProductSettings defaults();
    // Defaults overridden by the file at path (missing file or keys keep the defaults).
    static ProductSettings load(const QString &path);
    static QString defaultPath();

    static const ProductSettings &current();
    static void setCurrent(const ProductSettings &settings);
};
