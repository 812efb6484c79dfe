// The serial devices of the machine, and a watch that says when one comes or goes. Any thread
// for the list; the monitor belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct SerialDeviceInfo {
    std::string path;    // /dev/ttyUSB0, or /dev/serial/by-id/usb-... (a stable name for one adapter)
    std::string target;  // for a by-id link: the device it names (/dev/ttyUSB0); else the path
    // What udev knows of a USB adapter; empty for a built-in UART or a pty.
    std::string vendorId, productId, vendor, product, serial;

    // "/dev/ttyUSB0  FTDI FT232R USB UART (0403:6001) SN A10K1234": the line a list shows.
    std::string describe() const;
};

// The serial devices under `devRoot` (/dev unless a test gives its own tree): ttyS*, ttyUSB*,
// ttyACM*, ttyAMA* with a number after the prefix, then the links of serial/by-id. Sorted by
// kind, then by number (ttyUSB2 before ttyUSB10). USB details from udev where it knows the device.
std::vector<SerialDeviceInfo> ListSerialDevices(const std::string &devRoot = "/dev");

// Whether a name under /dev is one of the kinds the list shows.
bool IsSerialDeviceName(const std::string &name);

// A pollable descriptor that turns readable when a serial device may have come or gone: udev's
// monitor of the tty subsystem where udev runs, and an inotify watch of the device tree (which
// also covers machines and containers without udev events). Drain() empties it and tells whether
// anything relevant happened; the owner then reads the list again.
class SerialMonitor {
public:
    explicit SerialMonitor(const std::string &devRoot = "/dev");
    ~SerialMonitor();
    SerialMonitor(const SerialMonitor &) = delete;
    SerialMonitor &operator=(const SerialMonitor &) = delete;

    int fd() const;  // -1 when neither source could be set up
    bool Drain();

private:
    struct State;
    std::unique_ptr<State> state_;
};
