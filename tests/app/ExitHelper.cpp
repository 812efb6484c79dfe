// Child process of the exit test: a main window whose close is refused because the TCP server
// listens, then "退  出". Prints "listening" once the close was refused; ends with 3 if the exit
// command came back.
#include <QApplication>
#include <cstdio>

#include "MainWindowPages.h"
#include "app/CDlg_Main.h"
#include "net/LocalHostEntry.h"
#include "res/ControlIds.h"
#include "support/LoopbackSockets.h"
#include "support/ScriptedPrompts.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ScriptedPrompts prompts;
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    CDlg_Main main;
    main.show();
    if (!listenOnLoopback(main, testing_support::freePort()))
        return 4;
    main.reject();
    if (!main.isVisible() || prompts.shown.size() != 1)
        return 2;
    std::puts("listening");
    std::fflush(stdout);
    main.OnCommand(id::menu::kExit);
    return 3;
}
