// Child process of the desktop session test: the program's real start path (CToolApp), with a
// line-based remote control on stdin so the test can act as a user while the main window runs.
// Every command is answered with one line on stdout. Ends with "ended" when InitInstance returns.
//
//   --tray       wait (at most 10 s) for the desktop's notification area first; "no-tray", exit 77
//                when none appears
//   state        "state visible=V minimized=M page=P tray=T listening=L wid=W at=X,Y"
//                (tray: the icon is in a notification area now)
//                (at: where the window's client area is on the screen)
//   listen PORT  the TCP Server page listens on 127.0.0.1:PORT, as by a click on 侦 听
//   page N       the tab host shows page N
//   minimise     the window is minimised, as by its title bar
//   trayhide / trayshow / trayclose   the tray menu's 隐藏主窗口 / 显示主窗口 / 关    闭
//   traydouble   a double-click notification of the tray icon
//   trayrect     "trayrect X Y W H", where the icon is on the screen
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "MainWindowPages.h"
#include "app/CDlg_Main.h"
#include "app/CToolApp.h"
#include "res/ControlIds.h"

namespace {

CDlg_Main *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *main = qobject_cast<CDlg_Main *>(w))
            return main;
    return nullptr;
}

void reply(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void trayItem(CDlg_Main *main, int index)
{
    main->tray().menu()->actions().at(index)->trigger();
}

void handle(const QString &line)
{
    CDlg_Main *main = mainWindow();
    if (!main) {
        reply(QStringLiteral("no-window"));
        return;
    }
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString command = words.value(0);
    if (command == QLatin1String("state")) {
        const QPoint at = main->geometry().topLeft();
        reply(QStringLiteral("state visible=%1 minimized=%2 page=%3 tray=%4 listening=%5 wid=%6 at=%7,%8")
                  .arg(int(main->isVisible()))
                  .arg(int(main->isMinimized()))
                  .arg(main->pageTab()->current())
                  .arg(int(main->tray().installed() && CTrayNotifyIcon::trayAvailable()))
                  .arg(int(tcpServerPage(*main)->engine().Listening()))
                  .arg(main->winId())
                  .arg(at.x())
                  .arg(at.y()));
    } else if (command == QLatin1String("listen")) {
        main->pageTab()->SelectPage(id::page::kTcpServer);
        reply(QStringLiteral("listen %1").arg(int(listenOnLoopback(*main, words.value(1).toInt()))));
    } else if (command == QLatin1String("page")) {
        main->pageTab()->SelectPage(words.value(1).toInt());
        reply(QStringLiteral("ok"));
    } else if (command == QLatin1String("minimise")) {
        main->showMinimized();
        reply(QStringLiteral("ok"));
    } else if (command == QLatin1String("trayhide")) {
        trayItem(main, 1);
        reply(QStringLiteral("ok"));
    } else if (command == QLatin1String("trayshow")) {
        trayItem(main, 0);
        reply(QStringLiteral("ok"));
    } else if (command == QLatin1String("trayclose")) {
        reply(QStringLiteral("ok"));
        trayItem(main, 2);
    } else if (command == QLatin1String("traydouble")) {
        main->tray().HandleNotification(CDlg_Main::kTrayId, QSystemTrayIcon::DoubleClick);
        reply(QStringLiteral("ok"));
    } else if (command == QLatin1String("trayrect")) {
        const QRect r = main->tray().geometry();
        reply(QStringLiteral("trayrect %1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
    } else {
        reply(QStringLiteral("unknown"));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--tray") == 0) {
        QElapsedTimer waited;
        waited.start();
        while (!QSystemTrayIcon::isSystemTrayAvailable() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            reply(QStringLiteral("no-tray"));
            return 77;
        }
    }

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&pending, &input] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);  // the test went away; the program runs on as it would
            return;
        }
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            handle(QString::fromStdString(line));
        }
    });

    reply(QStringLiteral("starting"));
    CToolApp tool;
    tool.InitInstance();
    reply(QStringLiteral("ended"));
    return 0;
}
