// The program as a user meets it: its real start path (CToolApp) on an X server of the test's
// own (Xvfb), with a window manager (openbox, when installed) and, in the tray case, a
// notification area (trayer). While the TCP Server page listens and a client is connected, the
// window is minimised, hidden and shown again from the tray; the process, its listening socket
// and the connection must outlive all of it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "res/ControlIds.h"
#include "support/Loopback.h"

namespace {

using namespace testing_support;

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// A child process ended within bounded time, gently first.
void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// One line of a child's output, or an empty text after timeoutMs.
QString readLine(QProcess &p, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!p.canReadLine()) {
        const int left = int(timeoutMs - timer.elapsed());
        if (left <= 0 || p.state() == QProcess::NotRunning)
            return p.canReadLine() ? QString::fromUtf8(p.readLine()).trimmed() : QString();
        p.waitForReadyRead(qMin(left, 200));
    }
    return QString::fromUtf8(p.readLine()).trimmed();
}

// Xvfb on a display number it picks itself, a window manager and, when asked, a tray host.
class Desktop {
public:
    ~Desktop()
    {
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
            stop(**it);
    }

    // Empty on success, else what is missing or failed.
    QString start(bool withTray, const QStringList &xvfbExtra = {})
    {
        // Xvfb's own words go to a file: when it cannot start, its reason is what the user needs
        // ("Mode of /tmp/.X11-unix should be set to 1777"), not only that it gave no number.
        const QStringList xvfbArguments =
            QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),       QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"),        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x800x24")} +
            xvfbExtra;
        auto &x = spawn(tool("Xvfb"), xvfbArguments,
                        xvfbLog_.isValid() ? xvfbLog_.filePath(QStringLiteral("xvfb.log")) : QString());
        const QString number = readLine(x, 15000);
        bool isNumber = false;
        number.toInt(&isNumber);
        if (!isNumber)
            return QStringLiteral("Xvfb gave no display number; its last lines:\n") + xvfbLastLines();
        display = QLatin1Char(':') + number;
        if (!tool("openbox").isEmpty()) {
            spawn(tool("openbox"), {QStringLiteral("--sm-disable")});
            hasWindowManager = true;
        }
        if (withTray)
            startTray();
        // Let the window manager take the screen before the first window maps.
        QThread::msleep(500);
        for (const auto &p : processes_)
            if (p->state() != QProcess::Running)
                return p->program() + QStringLiteral(" did not start: ") + p->errorString();
        return {};
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // No desktop bus: the tray is the X one the test started.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    // Runs a desktop tool (xdotool) against this display; true when it succeeded.
    bool run(const QString &program, const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        if (!p.waitForFinished(5000)) {
            stop(p);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // What a desktop tool prints, or an empty text when it failed.
    QString output(const QString &program, const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        if (!p.waitForFinished(5000)) {
            stop(p);
            return {};
        }
        return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
    }

    // Starts the notification area (trayer), as a panel that comes up at any time does.
    void startTray()
    {
        tray = &spawn(tool("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                       QStringLiteral("right"), QStringLiteral("--widthtype"),
                                       QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                                       QStringLiteral("--SetDockType"), QStringLiteral("true")});
    }

    // The last lines Xvfb wrote, at most kXvfbLines of them.
    QString xvfbLastLines() const
    {
        constexpr int kXvfbLines = 8;
        QFile log(xvfbLog_.filePath(QStringLiteral("xvfb.log")));
        if (!log.open(QIODevice::ReadOnly))
            return QStringLiteral("(Xvfb wrote nothing)");
        QStringList lines = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.size() > kXvfbLines)
            lines = lines.mid(lines.size() - kXvfbLines);
        return lines.isEmpty() ? QStringLiteral("(Xvfb wrote nothing)") : lines.join(QLatin1Char('\n'));
    }

    // Ends the notification area, as when the panel that holds it quits.
    void stopTray()
    {
        if (tray)
            stop(*tray);
    }

    QString display;
    bool hasWindowManager = false;
    QProcess *tray = nullptr;  // trayer, when started

private:
    QProcess &spawn(const QString &program, const QStringList &arguments, const QString &errorFile = QString())
    {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess &p = *processes_.back();
        QProcessEnvironment env = environment();
        if (display.isEmpty())
            env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setStandardErrorFile(errorFile.isEmpty() ? QProcess::nullDevice() : errorFile);
        p.start(program, arguments);
        p.waitForStarted(5000);
        return p;
    }

    QTemporaryDir xvfbLog_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// The program under the remote control of SessionHelper.cpp.
class Program {
public:
    Program(const Desktop &desktop, const QString &workDir, bool expectTray)
    {
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), workDir);  // no settings file of the user's
        p_.setProcessEnvironment(env);
        p_.setWorkingDirectory(workDir);
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QStringLiteral(NORVALE_SESSION_HELPER),
                 expectTray ? QStringList{QStringLiteral("--tray")} : QStringList{});
        p_.waitForStarted(5000);
        first = readLine(p_, 20000);
    }
    ~Program() { stop(p_); }

    QString ask(const QString &command, int timeoutMs = 5000)
    {
        p_.write((command + QLatin1Char('\n')).toUtf8());
        p_.waitForBytesWritten(1000);
        return readLine(p_, timeoutMs);
    }

    // Asks for the state until it matches pattern; the last state read.
    QString waitState(const QString &pattern, int timeoutMs = 8000)
    {
        const QRegularExpression re(pattern);
        QElapsedTimer timer;
        timer.start();
        QString state;
        do {
            state = ask(QStringLiteral("state"));
            if (re.match(state).hasMatch())
                return state;
            QThread::msleep(100);
        } while (timer.elapsed() < timeoutMs && running());
        return state;
    }

    quint64 windowId()
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("wid=(\\d+)")).match(ask(QStringLiteral("state")));
        return m.hasMatch() ? m.captured(1).toULongLong() : 0;
    }

    bool running() const { return p_.state() == QProcess::Running; }
    QProcess &process() { return p_; }

    QString first;  // "starting", or "no-tray" when the tray never appeared

private:
    QProcess p_;
};

// The program is alive, still listens and keeps its client after lingering a little.
void expectStillServing(Program &program, int port, const Socket &client, const char *after)
{
    QThread::msleep(600);
    EXPECT_TRUE(program.running()) << "the program ended after " << after;
    std::string sink;
    EXPECT_TRUE(readAvailable(client, sink)) << "the client was dropped after " << after;
    Socket another = connectTo(port);
    EXPECT_TRUE(another.isValid()) << "nothing listens any more after " << after;
}

struct SessionCase {
    const char *name;
    bool tray;
};

void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.name;
}

class DesktopSession : public ::testing::TestWithParam<SessionCase> {
protected:
    void SetUp() override
    {
        if (tool("Xvfb").isEmpty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (GetParam().tray && tool("trayer").isEmpty())
            GTEST_SKIP() << "trayer is not installed";
        ASSERT_TRUE(dir.isValid());
        const QString failed = desktop.start(GetParam().tray);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    // Minimises as the window manager does when the user clicks the title bar's button, or,
    // without a window manager or xdotool, as the window's own minimise command.
    void minimise(Program &program)
    {
        const QString xdotool = tool("xdotool");
        const quint64 wid = program.windowId();
        if (desktop.hasWindowManager && !xdotool.isEmpty() && wid != 0 &&
            desktop.run(xdotool, {QStringLiteral("windowminimize"), QString::number(wid)}))
            return;
        EXPECT_EQ(program.ask(QStringLiteral("minimise")), QStringLiteral("ok"));
    }

    QTemporaryDir dir;
    Desktop desktop;
};

TEST_P(DesktopSession, HidingAndMinimisingNeverEndTheProgram)
{
    const bool tray = GetParam().tray;
    Program program(desktop, dir.path(), tray);
    ASSERT_EQ(program.first, QStringLiteral("starting")) << "the notification area never appeared";
    const QString shown = program.waitState(QStringLiteral("visible=1 minimized=0"));
    ASSERT_TRUE(shown.contains(QStringLiteral("visible=1 minimized=0"))) << shown.toStdString();
    ASSERT_TRUE(shown.contains(tray ? QStringLiteral("tray=1") : QStringLiteral("tray=0"))) << shown.toStdString();

    const int port = freePort();
    ASSERT_EQ(program.ask(QStringLiteral("listen %1").arg(port)), QStringLiteral("listen 1"));
    Socket client = connectTo(port);
    ASSERT_TRUE(client.isValid());
    // The page the user looked at comes back with the window.
    const QString logPage = QString::number(id::page::kLog);
    ASSERT_EQ(program.ask(QStringLiteral("page ") + logPage), QStringLiteral("ok"));

    minimise(program);
    if (!tray) {
        // Nothing could bring a hidden window back: it is iconified and stays a window.
        const QString state = program.waitState(QStringLiteral("visible=1 minimized=1"));
        EXPECT_TRUE(state.contains(QStringLiteral("visible=1 minimized=1"))) << state.toStdString();
        expectStillServing(program, port, client, "minimising without a tray");
        return;
    }
    QString state = program.waitState(QStringLiteral("visible=0"));
    EXPECT_TRUE(state.contains(QStringLiteral("visible=0"))) << state.toStdString();
    expectStillServing(program, port, client, "minimising to the tray");

    // A double-click on the icon, by the mouse where the tray shows it when xdotool is there.
    const QString xdotool = tool("xdotool");
    const QStringList rect = program.ask(QStringLiteral("trayrect")).split(QLatin1Char(' '));
    const bool clicked =
        !xdotool.isEmpty() && rect.size() == 5 && rect[3].toInt() > 0 &&
        desktop.run(xdotool, {QStringLiteral("mousemove"), QString::number(rect[1].toInt() + rect[3].toInt() / 2),
                              QString::number(rect[2].toInt() + rect[4].toInt() / 2), QStringLiteral("click"),
                              QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                              QStringLiteral("80"), QStringLiteral("1")});
    state = program.waitState(QStringLiteral("visible=1 minimized=0"), clicked ? 3000 : 0);
    if (!state.contains(QStringLiteral("visible=1 minimized=0"))) {
        EXPECT_EQ(program.ask(QStringLiteral("traydouble")), QStringLiteral("ok"));
        state = program.waitState(QStringLiteral("visible=1 minimized=0"));
    }
    EXPECT_TRUE(state.contains(QStringLiteral("visible=1 minimized=0 page=%1").arg(logPage))) << state.toStdString();

    EXPECT_EQ(program.ask(QStringLiteral("trayhide")), QStringLiteral("ok"));
    state = program.waitState(QStringLiteral("visible=0"));
    EXPECT_TRUE(state.contains(QStringLiteral("visible=0"))) << state.toStdString();
    expectStillServing(program, port, client, QStringLiteral("隐藏主窗口").toUtf8().constData());

    EXPECT_EQ(program.ask(QStringLiteral("trayshow")), QStringLiteral("ok"));
    state = program.waitState(QStringLiteral("visible=1 minimized=0"));
    EXPECT_TRUE(state.contains(QStringLiteral("visible=1 minimized=0 page=%1 tray=1 listening=1").arg(logPage)))
        << state.toStdString();

    // The tray's 关    闭 is what ends it, listening or not.
    EXPECT_EQ(program.ask(QStringLiteral("trayclose")), QStringLiteral("ok"));
    EXPECT_EQ(readLine(program.process(), 10000), QStringLiteral("ended"));
    ASSERT_TRUE(program.process().waitForFinished(10000));
    EXPECT_EQ(program.process().exitCode(), 0);
}

// Where the window is on the screen, as the program sees it after the window manager placed it.
QString where(const QString &state)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("at=(-?\\d+,-?\\d+)")).match(state);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The window's place once the window manager has had its say: the same twice, 300 ms apart.
QString settledPlace(Program &program)
{
    QString last = where(program.ask(QStringLiteral("state")));
    for (int i = 0; i < 20; ++i) {
        QThread::msleep(300);
        const QString now = where(program.ask(QStringLiteral("state")));
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

// Where the X server has the window, by xdotool; empty without it.
QString serverPlace(const Desktop &desktop, quint64 wid)
{
    const QString xdotool = tool("xdotool");
    if (xdotool.isEmpty() || wid == 0)
        return {};
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Position: (-?\\d+,-?\\d+)"))
            .match(desktop.output(xdotool, {QStringLiteral("getwindowgeometry"), QString::number(wid)}));
    return m.hasMatch() ? m.captured(1) : QString();
}

class TrayDesktop : public DesktopSession {};

// Hidden to the tray, the window can be reached only through it: when the tray host ends, the
// window comes back by itself.
TEST_P(TrayDesktop, TheHiddenWindowComesBackWhenTheTrayHostEnds)
{
    Program program(desktop, dir.path(), true);
    ASSERT_EQ(program.first, QStringLiteral("starting")) << "the notification area never appeared";
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=1 minimized=0")).contains(QStringLiteral("visible=1")));
    EXPECT_EQ(program.ask(QStringLiteral("trayhide")), QStringLiteral("ok"));
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=0")).contains(QStringLiteral("visible=0")));
    desktop.stopTray();
    const QString state = program.waitState(QStringLiteral("visible=1 minimized=0"));
    EXPECT_TRUE(state.contains(QStringLiteral("visible=1 minimized=0"))) << state.toStdString();
    EXPECT_TRUE(program.running());
}

// Brought back from the tray, the window is where the user left it, the first time as every time,
// after 隐藏主窗口 and after minimising alike.
TEST_P(TrayDesktop, TheWindowComesBackWhereItWas)
{
    if (!desktop.hasWindowManager)
        GTEST_SKIP() << "openbox is not installed";
    Program program(desktop, dir.path(), true);
    ASSERT_EQ(program.first, QStringLiteral("starting")) << "the notification area never appeared";
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=1 minimized=0")).contains(QStringLiteral("visible=1")));
    const QString placed = settledPlace(program);
    ASSERT_FALSE(placed.isEmpty());
    const QString onServer = serverPlace(desktop, program.windowId());
    if (!tool("xdotool").isEmpty()) {
        ASSERT_FALSE(onServer.isEmpty());
    }

    EXPECT_EQ(program.ask(QStringLiteral("trayhide")), QStringLiteral("ok"));
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=0")).contains(QStringLiteral("visible=0")));
    EXPECT_EQ(program.ask(QStringLiteral("trayshow")), QStringLiteral("ok"));
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=1 minimized=0")).contains(QStringLiteral("visible=1")));
    EXPECT_EQ(settledPlace(program).toStdString(), placed.toStdString()) << "after 隐藏主窗口";
    EXPECT_EQ(serverPlace(desktop, program.windowId()).toStdString(), onServer.toStdString()) << "after 隐藏主窗口";

    minimise(program);
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=0")).contains(QStringLiteral("visible=0")));
    EXPECT_EQ(program.ask(QStringLiteral("traydouble")), QStringLiteral("ok"));
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=1 minimized=0")).contains(QStringLiteral("visible=1")));
    EXPECT_EQ(settledPlace(program).toStdString(), placed.toStdString()) << "after minimising";
    EXPECT_EQ(serverPlace(desktop, program.windowId()).toStdString(), onServer.toStdString()) << "after minimising";
}

// An X server that cannot start says why, in its own last lines, beside the test's own words.
TEST(DesktopStart, AnXServerThatCannotStartGivesItsOwnReason)
{
    if (tool("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    Desktop desktop;
    const QString failed = desktop.start(false, {QStringLiteral("-nosuchoption")});
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Xvfb gave no display number"))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("-nosuchoption"))) << failed.toStdString();
}

class LateTrayDesktop : public DesktopSession {};

// The program started before any notification area: its icon appears when a tray host starts,
// and from then on minimising hides the window to the tray, from where it comes back.
TEST_P(LateTrayDesktop, TheIconAppearsWhenTheTrayHostStartsLater)
{
    if (tool("trayer").isEmpty())
        GTEST_SKIP() << "trayer is not installed";
    Program program(desktop, dir.path(), false);
    ASSERT_EQ(program.first, QStringLiteral("starting"));
    ASSERT_TRUE(program.waitState(QStringLiteral("visible=1 minimized=0")).contains(QStringLiteral("visible=1")));
    desktop.startTray();
    QElapsedTimer waited;
    waited.start();
    QStringList rect;
    do {
        QThread::msleep(200);
        rect = program.ask(QStringLiteral("trayrect")).split(QLatin1Char(' '));
    } while ((rect.size() != 5 || rect[3].toInt() <= 0) && waited.elapsed() < 15000 && program.running());
    ASSERT_EQ(rect.size(), 5);
    EXPECT_GT(rect[3].toInt(), 0) << "the icon never appeared in the tray that started later";
    minimise(program);
    QString state = program.waitState(QStringLiteral("visible=0"));
    EXPECT_TRUE(state.contains(QStringLiteral("visible=0"))) << state.toStdString();
    EXPECT_EQ(program.ask(QStringLiteral("traydouble")), QStringLiteral("ok"));
    state = program.waitState(QStringLiteral("visible=1 minimized=0"));
    EXPECT_TRUE(state.contains(QStringLiteral("visible=1 minimized=0"))) << state.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktops, LateTrayDesktop, ::testing::Values(SessionCase{"TrayLater", false}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Desktops, TrayDesktop, ::testing::Values(SessionCase{"WithTray", true}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopSession,
                         ::testing::Values(SessionCase{"WithTray", true}, SessionCase{"WithoutTray", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A display setting with nothing behind it gets one plain line and exit code 1, as no display at
// all does, instead of Qt's platform-plugin abort.
struct DisplayCase {
    const char *name;
    const char *display;  // "free": a display number no server holds
    const char *wayland;
    const char *says;
};

void PrintTo(const DisplayCase &c, std::ostream *os)
{
    *os << c.name;
}

QString freeDisplay()
{
    for (int n = 150; n < 400; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

// The environment of a start with no display but the one a test gives.
QProcessEnvironment bareEnvironment(const QString &runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    return env;
}

// Starts the program and expects it to end with exit code 1 and one plain line that says `says`.
void expectOnePlainLine(const QProcessEnvironment &env, const QString &says)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(NORVALE_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    if (!program.waitForFinished(20000)) {
        stop(program);
        FAIL() << "the program did not end";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "Qt aborted";
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("norvale: "))) << err.toStdString();
    EXPECT_TRUE(err.contains(says)) << err.toStdString();
    // The advice names the program as it was started here.
    EXPECT_TRUE(err.endsWith(QStringLiteral("xvfb-run -a " NORVALE_BINARY "\n"))) << err.toStdString();
}

// Started by its name from the PATH, as an installed program is, the advice names it so, not by
// a build tree's path.
TEST(NoDisplay, TheAdviceNamesTheProgramAsStarted)
{
    QTemporaryDir runtime;
    QProcessEnvironment env = bareEnvironment(runtime.path());
    env.insert(QStringLiteral("PATH"),
               QFileInfo(QStringLiteral(NORVALE_BINARY)).absolutePath() + QLatin1Char(':') + env.value("PATH"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec norvale")});
    ASSERT_TRUE(program.waitForStarted(5000));
    if (!program.waitForFinished(20000)) {
        stop(program);
        FAIL() << "the program did not end";
    }
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.endsWith(QStringLiteral("; to run on a virtual screen: xvfb-run -a norvale\n")))
        << err.toStdString();
}

class StaleDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(StaleDisplay, GetsOnePlainLineAndExitCodeOne)
{
    const DisplayCase &c = GetParam();
    QTemporaryDir runtime;
    QProcessEnvironment env = bareEnvironment(runtime.path());
    if (c.display) {
        const QString display =
            QString::fromLatin1(c.display) == QLatin1String("free") ? freeDisplay() : QString::fromLatin1(c.display);
        ASSERT_FALSE(display.isEmpty());
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    if (c.wayland)
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
    expectOnePlainLine(env, QString::fromLatin1(c.says));
}

// A live X server asked for a screen it does not have (":N.5" where it has only screen 0).
TEST(LiveDisplay, AScreenTheServerLacksGetsOnePlainLine)
{
    if (tool("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    Desktop desktop;
    const QString failed = desktop.start(false);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    QTemporaryDir runtime;
    QProcessEnvironment env = bareEnvironment(runtime.path());
    env.insert(QStringLiteral("DISPLAY"), desktop.display + QStringLiteral(".5"));
    expectOnePlainLine(env, QStringLiteral("the X server at DISPLAY=%1.5 has no screen 5").arg(desktop.display));
}

// A socket that listens where WAYLAND_DISPLAY points, while Qt has no Wayland plugin to use it.
TEST(LiveDisplay, AWaylandSocketWithoutQtsPluginGetsOnePlainLine)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString socketPath = runtime.filePath(QStringLiteral("wayland-live"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const bool listening =
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
    if (!listening)
        ::close(fd);
    ASSERT_TRUE(listening);
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    if (!QDir(plugins).entryList({QStringLiteral("*qwayland*")}, QDir::Files).isEmpty()) {
        ::close(fd);
        GTEST_SKIP() << "Qt's Wayland plugin is installed here";
    }
    QProcessEnvironment env = bareEnvironment(runtime.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-live"));
    expectOnePlainLine(env, QStringLiteral("Qt's Wayland platform plugin"));

    // With an X server that works beside it the program runs on X, even where the session type
    // would have Qt try Wayland first.
    if (!tool("Xvfb").isEmpty()) {
        Desktop desktop;
        const QString failed = desktop.start(false);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        env.insert(QStringLiteral("DISPLAY"), desktop.display);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(runtime.path());
        program.start(QStringLiteral(NORVALE_BINARY), {});
        ASSERT_TRUE(program.waitForStarted(5000));
        EXPECT_FALSE(program.waitForFinished(3000))
            << "ended with " << program.exitCode() << ": " << program.readAllStandardError().toStdString();
        stop(program);
    }
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StaleDisplay,
    ::testing::Values(DisplayCase{"NoneSet", nullptr, nullptr, "DISPLAY and WAYLAND_DISPLAY are unset"},
                      DisplayCase{"XServerGone", "free", nullptr, "no X server answers at DISPLAY=:"},
                      DisplayCase{"WaylandGone", nullptr, "wayland-77", "no Wayland compositor answers"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
