#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/CToolApp.h"

namespace {
// Qt aborts with a long platform-plugin message when there is no screen; say it plainly.
bool haveDisplay()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}
}  // namespace

int main(int argc, char **argv)
{
    // A peer that resets while we write must never end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (!haveDisplay()) {
        std::fprintf(stderr, "norvale: no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
                             "to run on a virtual screen: xvfb-run -a ./build/norvale\n");
        return 1;
    }
    QApplication app(argc, argv);
    CToolApp tool;
    tool.InitInstance();
    return 0;
}
