#include "app/DisplayCheck.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

bool set(const char *value)
{
    return value && *value;
}

bool startsWith(const char *text, const char *prefix)
{
    return set(text) && std::string(text).rfind(prefix, 0) == 0;
}

// Empty when an X server answers at display and has the screen it names (":0.1" is screen 1).
// Asked without a screen to fill in, xcb_connect accepts one the server lacks, where Qt aborts.
std::string xProblem(const char *display)
{
    if (!set(display))
        return "DISPLAY is unset";
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(display, &screen);
    const int error = connection ? xcb_connection_has_error(connection) : XCB_CONN_ERROR;
    std::string problem;
    if (error == XCB_CONN_CLOSED_INVALID_SCREEN ||
        (error == 0 && (screen < 0 || screen >= xcb_setup_roots_length(xcb_get_setup(connection)))))
        problem = std::string("the X server at DISPLAY=") + display + " has no screen " + std::to_string(screen);
    else if (error != 0)
        problem = std::string("no X server answers at DISPLAY=") + display;
    if (connection)
        xcb_disconnect(connection);
    return problem;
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

// Whether Qt has a Wayland platform plugin where it looks for platform plugins.
bool waylandPluginInstalled()
{
    QStringList dirs;
    for (const char *variable : {"QT_QPA_PLATFORM_PLUGIN_PATH", "QT_PLUGIN_PATH"}) {
        const QString value = QString::fromLocal8Bit(qgetenv(variable));
        for (const QString &dir : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            dirs << dir << dir + QStringLiteral("/platforms");
    }
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString &dir : dirs)
        if (!QDir(dir).entryList({QStringLiteral("*qwayland*")}, QDir::Files).isEmpty())
            return true;
    return false;
}

std::string waylandProblem(const char *name)
{
    if (!set(name))
        return "WAYLAND_DISPLAY is unset";
    if (!waylandAnswers(name))
        return std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + name;
    if (!waylandPluginInstalled())
        return std::string("a Wayland compositor answers at WAYLAND_DISPLAY=") + name +
               ", but Qt's Wayland platform plugin (qt6-wayland) is not installed";
    return {};
}

}  // namespace

std::string missingDisplay()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const bool wantX = startsWith(platform, "xcb"), wantWayland = startsWith(platform, "wayland");
    if (set(platform) && !wantX && !wantWayland)
        return {};
    if (!set(x11) && !set(wayland))
        return "no display found (DISPLAY and WAYLAND_DISPLAY are unset)";
    const std::string x = xProblem(x11);
    if (wantX)
        return x;
    const std::string w = waylandProblem(wayland);
    if (wantWayland)
        return w;
    if (x.empty() != w.empty()) {
        // Qt picks its platform from the session type, not from what answers.
        ::setenv("QT_QPA_PLATFORM", x.empty() ? "xcb" : "wayland", 1);
        return {};
    }
    if (x.empty())
        return {};
    return set(x11) ? x : w;
}

std::string ShellWord(const std::string &word)
{
    const bool safe = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789/._-+=:,@%") == std::string::npos;
    if (safe)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
