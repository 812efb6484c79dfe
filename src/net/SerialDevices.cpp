/*
 * Finds serial ports by their names under a device directory and watches that directory for ports
 * coming and going. A listing takes the tty names first, in order, with the USB details udev has
 * for them, then the serial/by-id links, which copy the details of the device they resolve to. The
 * monitor gathers inotify and, for the real /dev, udev events behind one epoll descriptor. When
 * that turns readable, Drain empties both sources and tells whether something relevant to the
 * listing happened; it does not list anything itself.
 */
#include "net/SerialDevices.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <libudev.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// The order here is the order of the listing, since the index is the first part of the sort key.
constexpr std::array<std::string_view, 4> kPrefixes = {"ttyUSB", "ttyACM", "ttyAMA", "ttyS"};

// The kind's place in kPrefixes and the number after it; -1 for any other name.
std::pair<int, long> kindAndNumber(std::string_view name)
{
    for (size_t kind = 0; kind < kPrefixes.size(); ++kind) {
        const std::string_view prefix = kPrefixes[kind];
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view digits = name.substr(prefix.size());
        // At most six digits, so the conversion below cannot overflow a long. Returning at once is
        // right because no prefix begins another, so no later one could match.
        if (digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {-1, 0};
        // "ttyUSB10" gives {0, 10} and so sorts after "ttyUSB2" with {0, 2}, which plain text
        // order would reverse.
        return {int(kind), std::strtol(std::string(digits).c_str(), nullptr, 10)};
    }
    return {-1, 0};
}

// A directory that cannot be opened gives an empty list, as serial/by-id does while it is absent.
// The order is whatever readdir yields, so callers sort.
std::vector<std::string> entriesOf(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *entry = ::readdir(d))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(d);
    }
    return names;
}

// udev returns null for an attribute the device lacks, and a std::string must not be built from
// null.
std::string text(const char *value)
{
    return value ? value : "";
}

// udev's USB details of /dev/<name>, when udev has the device (a test tree's names it has not).
void addUsbDetails(udev *context, const std::string &name, SerialDeviceInfo &info)
{
    if (!context)
        return;
    udev_device *device = udev_device_new_from_subsystem_sysname(context, "tty", name.c_str());
    if (!device)
        return;
    if (udev_device *usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        info.vendorId = text(udev_device_get_sysattr_value(usb, "idVendor"));
        info.productId = text(udev_device_get_sysattr_value(usb, "idProduct"));
        info.vendor = text(udev_device_get_sysattr_value(usb, "manufacturer"));
        info.product = text(udev_device_get_sysattr_value(usb, "product"));
        info.serial = text(udev_device_get_sysattr_value(usb, "serial"));
    }
    udev_device_unref(device);  // the parent belongs to it
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// With every field set the line reads "/dev/serial/by-id/x -> ttyUSB0  Maker Cable (1234:5678) SN
// 42"; empty parts drop out together with their separators.
std::string SerialDeviceInfo::describe() const
{
    std::string line = path;
    if (target != path)
        line += " -> " + baseName(target);
    std::string usb = vendor;
    if (!product.empty())
        usb += (usb.empty() ? "" : " ") + product;
    if (!vendorId.empty())
        usb += (usb.empty() ? "(" : " (") + vendorId + ":" + productId + ")";
    if (!serial.empty())
        usb += " SN " + serial;
    if (!usb.empty())
        line += "  " + usb;
    return line;
}

bool IsSerialDeviceName(const std::string &name)
{
    return kindAndNumber(name).first >= 0;
}

std::vector<SerialDeviceInfo> ListSerialDevices(const std::string &devRoot)
{
    udev *context = udev_new();
    std::vector<std::pair<std::pair<int, long>, std::string>> found;
    for (const std::string &name : entriesOf(devRoot))
        if (const auto key = kindAndNumber(name); key.first >= 0)
            found.push_back({key, name});
    std::sort(found.begin(), found.end());
    std::vector<SerialDeviceInfo> devices;
    for (const auto &[key, name] : found) {
        SerialDeviceInfo info;
        info.path = info.target = devRoot + "/" + name;
        addUsbDetails(context, name, info);
        devices.push_back(std::move(info));
    }
    const std::string byId = devRoot + "/serial/by-id";
    std::vector<std::string> links = entriesOf(byId);
    std::sort(links.begin(), links.end());
    for (const std::string &link : links) {
        SerialDeviceInfo info;
        info.path = byId + "/" + link;
        char resolved[PATH_MAX];
        // A link that cannot be resolved is its own target, so describe shows no arrow for it.
        info.target = ::realpath(info.path.c_str(), resolved) ? resolved : info.path;
        // The link names a device listed above: it has the same details.
        const auto same = std::find_if(devices.begin(), devices.end(),
                                       [&](const SerialDeviceInfo &d) { return d.path == info.target; });
        if (same != devices.end()) {
            // Copying the whole entry overwrites the link's own path and target, so both are kept
            // aside and put back.
            const std::string path = info.path, target = info.target;
            info = *same;
            info.path = path;
            info.target = target;
        } else {
            addUsbDetails(context, baseName(info.target), info);
        }
        devices.push_back(std::move(info));
    }
    if (context)
        udev_unref(context);
    return devices;
}

struct SerialMonitor::State {
    std::string devRoot;
    int epoll = -1;
    int inotify = -1;
    int byIdWatch = -1;
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;

    // Level-triggered: the epoll descriptor stays readable until the source added here has been
    // read empty.
    void add(int fd)
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    // serial/by-id comes and goes with the first and last USB adapter: watched whenever it is there.
    void watchById()
    {
        // Adding a watch for a path already watched only updates it, so repeating this call is
        // harmless. Watching the parent is what reports by-id being created later.
        if (inotify >= 0)
            ::inotify_add_watch(inotify, (devRoot + "/serial").c_str(), IN_CREATE | IN_DELETE);
        if (inotify >= 0 && byIdWatch < 0)
            byIdWatch = ::inotify_add_watch(inotify, (devRoot + "/serial/by-id").c_str(),
                                            IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE);
    }
};

SerialMonitor::SerialMonitor(const std::string &devRoot) : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.devRoot = devRoot;
    s.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // fd() is then -1, and with neither source opened Drain returns false.
    if (s.epoll < 0)
        return;
    s.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.inotify >= 0) {
        ::inotify_add_watch(s.inotify, devRoot.c_str(), IN_CREATE | IN_DELETE | IN_MOVE);
        s.watchById();
        s.add(s.inotify);
    }
    // udev reports only the system's real devices, so any other root relies on inotify alone.
    if (devRoot == "/dev" && (s.context = udev_new())) {
        s.monitor = udev_monitor_new_from_netlink(s.context, "udev");
        if (s.monitor && udev_monitor_filter_add_match_subsystem_devtype(s.monitor, "tty", nullptr) == 0 &&
            udev_monitor_enable_receiving(s.monitor) == 0)
            s.add(udev_monitor_get_fd(s.monitor));
    }
}

SerialMonitor::~SerialMonitor()
{
    State &s = *state_;
    if (s.monitor)
        udev_monitor_unref(s.monitor);
    if (s.context)
        udev_unref(s.context);
    if (s.inotify >= 0)
        ::close(s.inotify);
    if (s.epoll >= 0)
        ::close(s.epoll);
}

int SerialMonitor::fd() const
{
    return state_->epoll;
}

bool SerialMonitor::Drain()
{
    State &s = *state_;
    bool changed = false;
    if (s.monitor) {
        while (udev_device *device = udev_monitor_receive_device(s.monitor)) {
            const char *name = udev_device_get_sysname(device);
            // Once changed is set the name no longer matters, but the loop goes on so that no
            // event stays queued.
            changed = changed || (name && IsSerialDeviceName(name));
            udev_device_unref(device);
        }
    }
    if (s.inotify >= 0) {
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        // The descriptor is non-blocking, so the read fails once the queue is empty and ends the
        // loop. Each read returns whole events only.
        while ((n = ::read(s.inotify, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // len counts the zero padding after the name, so the text is taken up to its first
                // zero; len is 0 when the event concerns the watched directory itself.
                const std::string name = event->len ? event->name : "";
                // Links in by-id have names of their own that IsSerialDeviceName would reject, so
                // each event from this watch counts.
                if (event->wd == s.byIdWatch) {
                    changed = true;
                    // The watch ends with its directory; -1 lets watchById set a new one when the
                    // directory returns.
                    if (event->mask & (IN_DELETE_SELF | IN_IGNORED))
                        s.byIdWatch = -1;
                } else if (IsSerialDeviceName(name) || name == "serial" || name == "by-id") {
                    changed = true;
                }
                // Events vary in length: a 16-byte header with a len of 16 moves on by 32 bytes.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        // Done after reading, since the events may have announced a by-id directory that has no
        // watch yet.
        s.watchById();
    }
    return changed;
}
