// Where the serial page remembers each device's line settings and switches, and the device used
// last: serial.conf beside the product settings ($XDG_CONFIG_HOME/norvale, else ~/.config/norvale),
// a file of this page's own in the profile format, one [device path] section each:
//   [/dev/ttyUSB0]
//   baud=115200
//   bits=8
//   parity=none      (none odd even mark space)
//   stop=1
//   flow=none        (none rtscts xonxoff)
//   dtr=1
//   rts=1
// A save rewrites the file whole through a temporary file and a rename, so that a crash never
// leaves half of it. Values that do not parse are left at their defaults. Any one thread.
#pragma once

#include <optional>
#include <string>

#include "net/SerialPort.h"

struct SerialDeviceSettings {
    SerialSettings line;
    bool dtr = true;
    bool rts = true;
    bool operator==(const SerialDeviceSettings &) const = default;
};

class SerialSettingsFile {
public:
    explicit SerialSettingsFile(std::string path = DefaultPath()) : path_(std::move(path)) {}
    static std::string DefaultPath();
    const std::string &path() const { return path_; }

    // The device's remembered settings; nothing when the file has none for it.
    std::optional<SerialDeviceSettings> Find(const std::string &device) const;
    // The device opened last ("" when none).
    std::string LastDevice() const;
    // Records the device's settings and makes it the last device. 0 or the errno of the step
    // that failed (the file then stays as it was).
    int Remember(const std::string &device, const SerialDeviceSettings &settings) const;

private:
    std::string path_;
};
