#include <QApplication>
#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "app/CToolApp.h"
#include "app/CommandLine.h"

namespace {

bool set(const char *value)
{
    return value && *value;
}

// Whether an X server answers at display. xcb_connect fails at once when nothing listens there;
// Qt itself would abort with its platform-plugin text instead.
bool xServerAnswers(const char *display)
{
    xcb_connection_t *connection = xcb_connect(display, nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

// Whether a Wayland compositor listens on the socket WAYLAND_DISPLAY names (a name relative to
// XDG_RUNTIME_DIR, or an absolute path).
bool waylandAnswers(const char *name)
{
    std::string path = name;
    if (path.front() != '/') {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!set(runtime))
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Empty when a display is there (or a platform is chosen explicitly), else why not.
std::string missingDisplay()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (set(platform) && std::string(platform).rfind("xcb", 0) != 0 && std::string(platform).rfind("wayland", 0) != 0)
        return {};
    if (!set(x11) && !set(wayland))
        return "no display found (DISPLAY and WAYLAND_DISPLAY are unset)";
    if (set(wayland) && waylandAnswers(wayland))
        return {};
    if (set(x11) && xServerAnswers(x11))
        return {};
    if (set(x11))
        return std::string("no X server answers at DISPLAY=") + x11;
    return std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + wayland;
}

}  // namespace

int main(int argc, char **argv)
{
    // A peer that resets while we write must never end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // --help and --version need no display; the data directory is entered before anything is read.
    if (const std::optional<int> exitCode = ApplyCommandLine(argc, argv))
        return *exitCode;
    const std::string missing = missingDisplay();
    if (!missing.empty()) {
        std::fprintf(stderr, "norvale: %s; to run on a virtual screen: xvfb-run -a ./build/norvale\n",
                     missing.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    CToolApp tool;
    tool.InitInstance();
    return 0;
}
