#include "app/CDlg_Main.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <unistd.h>

#include "app/CDlg_About.h"
#include "app/CDlg_Log.h"
#include "app/ProductSettings.h"
#include "auxiliary/CDlg_Html_Xf.h"
#include "auxiliary/CDlg_IpInfo.h"
#include "auxiliary/CWebBrowser2.h"
#include "capture/CDlg_Packet.h"
#include "pages/CDlg_Client.h"
#include "pages/CDlg_CmdEdit.h"
#include "pages/CDlg_Serial.h"
#include "pages/CDlg_TcpServer.h"
#include "pages/CDlg_UdpServer.h"
#include "res/FramingStrings.h"
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/StringText.h"
#include "traffic/ReplyRulesDialog.h"
#include "ui/CDialogPage.h"
#include "ui/DialogBuilder.h"
#include "ui/DialogStretch.h"
#include "ui/Icons.h"
#include "ui/Prompts.h"
#include "ui/SystemLog.h"

namespace {
// The pages in tab order: each one's tab, its item in the 功能 menu, its template and how it is
// made. One table, so the tabs, the menu and the pages cannot drift apart.
struct PageEntry {
    id::page::Index index;  // where it stands in this table
    const char *title;
    const char *menuText;
    int command;
    const DialogTemplate *dialog;
    std::unique_ptr<CDialogPage> (*make)();
};
template <class Page>
std::unique_ptr<CDialogPage> makePage()
{
    return std::make_unique<Page>();
}
std::unique_ptr<CDialogPage> makeNewsPage()
{
    const ProductSettings &settings = ProductSettings::current();
    return std::make_unique<CDlg_Html_Xf>(CDesCipher(settings.cipherKey, settings.sboxes), settings.newsAddress(),
                                          settings.newsEnciphered);
}
std::unique_ptr<CDialogPage> makePacketPage()
{
    auto packet = std::make_unique<CDlg_Packet>();
    packet->SetCaptureInterface(ProductSettings::current().captureInterface.toStdString());
    packet->SetPcapFilePattern(ProductSettings::current().capturePcapFile.toStdString());
    packet->SetMaxRecordBytes(ProductSettings::current().captureMaxRecordBytes);
    return packet;
}
std::unique_ptr<CDialogPage> makeClientPage()
{
    auto client = std::make_unique<CDlg_Client>();
    client->setMulticastTtl(ProductSettings::current().multicastTtl);
    client->setTlsSettings(ProductSettings::current().tls);
    return client;
}
std::unique_ptr<CDialogPage> makeTcpServerPage()
{
    auto server = std::make_unique<CDlg_TcpServer>();
    server->setTlsSettings(ProductSettings::current().tls);
    return server;
}
constexpr PageEntry kPages[] = {
    {id::page::kTcpServer, str::kTabTcpServer, str::kMenuTcpServer, id::menu::kTcpServer, &tmpl::kTcpServer133,
     makeTcpServerPage},
    {id::page::kUdpServer, str::kTabUdpServer, str::kMenuUdpServer, id::menu::kUdpServer, &tmpl::kUdpServer134,
     makePage<CDlg_UdpServer>},
    {id::page::kClient, str::kTabClient, str::kMenuClient, id::menu::kClient, &tmpl::kClient149, makeClientPage},
    {id::page::kSerial, str::kSerialPageTitle, str::kMenuSerial, id::menu::kSerial, &tmpl::kSerial170,
     makePage<CDlg_Serial>},
    {id::page::kCmdEdit, str::kTabCmdEdit, str::kMenuCmdEdit, id::menu::kCmdEdit, &tmpl::kCmdEdit161,
     makePage<CDlg_CmdEdit>},
    {id::page::kPacket, str::kTabPacket, str::kMenuPacket, id::menu::kPacket, &tmpl::kPacket153, makePacketPage},
    {id::page::kLog, str::kTabLog, str::kMenuLog, id::menu::kLog, &tmpl::kLog144, makePage<CDlg_Log>},
    {id::page::kNews, str::kTabNews, str::kMenuNews, id::menu::kNews, &tmpl::kNews150, makeNewsPage},
};
constexpr bool pagesInIndexOrder()
{
    for (size_t i = 0; i < std::size(kPages); ++i)
        if (kPages[i].index != int(i))
            return false;
    return std::size(kPages) == id::page::kCount;
}
static_assert(pagesInIndexOrder(), "every page once, in the order of id::page");

// Right edges of the status bar parts in pixels; the last runs to the end.
constexpr int kPartEdges[] = {500, 685, 755, 825};
constexpr int kStatusBarHeight = 28;
}  // namespace

CDlg_Main::CDlg_Main(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(S(str::kAppTitle));
    setAccessibleName(windowTitle());
    setWindowIcon(ResourceIcon(128));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    layout->setMenuBar(menuBar_);
    // The client area is the template's size at least; on a screen with less room (a small
    // screen, a large scale factor) it scrolls inside a window that fits, and on more it grows.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);
    auto *client = new QWidget;
    client_ = client;

    BuildDialog(client, tmpl::kMain102, [this](const ControlTemplate &c, QWidget *host) -> QWidget * {
        if (c.id == id::main::kPageHost)
            return tab_ = new CPageTab(host);
        advert_ = new CWebBrowser2(host);
        return advert_;
    });
    client->setWindowTitle(QString());
    buildMenu();
    if (!tray_.Install(this, kTrayId, S(str::kTrayTip), ResourceIcon(128), [this](int id) { OnCommand(id); })) {
        // Without a notification area the program runs on without an icon, and minimising
        // minimises (a hidden window could not be brought back). A tray that exists but refuses
        // the icon is worth telling.
        if (CTrayNotifyIcon::trayAvailable())
            Prompts::appMessage(this, S(str::kTrayFailed), PromptIcon::Stop);
    }
    const ProductSettings &settings = ProductSettings::current();
    const CDesCipher cipher(settings.cipherKey, settings.sboxes);
    SelectAndNavigate(*advert_, cipher, settings.advertAddress(), settings.advertEnciphered);
    DisplayOptions::setDefaults(settings.display);
    createPages();
    connect(&timer0_, &QTimer::timeout, this, &CDlg_Main::OnTimer);
    timer0_.start(1000);
    // The status bar takes the template's bottom strip, below the panes, outside the scroll area:
    // it stays in sight on any screen.
    buildStatusBar(client->width());
    statusBar_->setFont(client->font());  // the template's font, as the parts' pixel edges expect
    layout->addWidget(statusBar_);
    client->setMinimumSize(client->width(), client->height() - kStatusBarHeight);
    client->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    client->resize(client->minimumSize());
    MakeStretchable(client);
    scroll->setWidget(client);
    fitToScreen();

    const std::tm now = LocalNow();
    AppendLogLine(QString::fromStdString(DateText(now) + " " + TimeText(now) + " ") + S(str::kStartupOk) +
                  S(str::kStartupDataDir).arg(QDir::currentPath()) + QStringLiteral("\r\n"));
    logIgnoredSettings(settings);
}

// Opens at the template's size, or at the screen's available room when that is less; never
// smaller than either.
void CDlg_Main::fitToScreen()
{
    const QSize full(client_->minimumWidth(),
                     client_->minimumHeight() + menuBar_->sizeHint().height() + kStatusBarHeight);
    const QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize room = where ? where->availableGeometry().size() : full;
    setMinimumSize(full.boundedTo(room));
    resize(full.boundedTo(room));
}

// Once the window manager has framed the window, the frame too must fit the screen's room: the
// title bar off the top or the status bar below the bottom could not be reached.
void CDlg_Main::fitFrameToScreen()
{
    frameFitted_ = true;
    const QScreen *where = screen();
    if (!where || isMaximized() || isFullScreen())
        return;
    const QRect room = where->availableGeometry();
    const QRect frame = frameGeometry();
    const QSize decoration = frame.size() - size();
    const QSize fits = (room.size() - decoration).boundedTo(size());
    if (fits != size()) {
        setMinimumSize(minimumSize().boundedTo(fits));
        resize(fits);
    }
    if (!room.contains(frameGeometry()))
        move(room.topLeft());
}

void CDlg_Main::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (framedOnce_)
        return;
    framedOnce_ = true;
    // The frame's size is known only after the window manager has taken the window.
    QTimer::singleShot(300, this, &CDlg_Main::fitFrameToScreen);
}

// The status bar's last part runs to its right edge, however wide the window is.
bool CDlg_Main::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == statusBar_ && event->type() == QEvent::Resize && parts_[4])
        parts_[4]->setGeometry(kPartEdges[3], 0, std::max(0, statusBar_->width() - kPartEdges[3]), kStatusBarHeight);
    return QDialog::eventFilter(watched, event);
}

// A value from the settings file that could not be used is not dropped in silence: the user who
// wrote it learns which key, what it said and what the program uses instead.
void CDlg_Main::logIgnoredSettings(const ProductSettings &settings)
{
    constexpr qsizetype kShownValue = 64;  // a long value (the S-box tables) is shown by its start
    for (const IgnoredSetting &ignored : settings.ignored) {
        QString value = QString::fromStdString(ignored.value);
        if (value.size() > kShownValue)
            value = value.left(kShownValue) + QStringLiteral("…");
        AppendLogLine(
            LogLine(S(str::kSettingIgnored)
                        .arg(QString::fromStdString(ignored.key), value, QString::fromStdString(ignored.builtIn))));
    }
}

CDlg_Main::~CDlg_Main()
{
    tray_.Uninstall();
}

void CDlg_Main::createPages()
{
    for (const PageEntry &entry : kPages) {
        pages_.push_back(entry.make());
        tab_->AddPage(S(entry.title), pages_.back().get(), entry.dialog->id);
    }
    // The log page at once: start-up writes to the system log, and it sets the displays' bound.
    tab_->CreatePages({id::page::kLog});
}

int CDlg_Main::Run()
{
    // Hiding the window (minimised to the tray, 隐藏主窗口) is not closing it: neither the last
    // visible window going away nor QDialog's own modal loop may end the program. The run ends
    // when the window is done (an allowed close, the tray's 关    闭) or the application quits
    // (the desktop session ends).
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    show();
    loop.exec();
    return result();
}

CDialogPage *CDlg_Main::page(int index) const
{
    return tab_->page(index);
}

void CDlg_Main::buildMenu()
{
    QMenu *functions = menuBar_->addMenu(S(str::kMenuFunctions));
    auto add = [this](QMenu *menu, const char *text, int id) {
        QAction *a = menu->addAction(S(text));
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    add(functions, str::kMenuIpInfo, id::menu::kIpInfo);
    functions->addSeparator();
    for (const PageEntry &entry : kPages)
        add(functions, entry.menuText, entry.command);
    add(functions, str::kMenuReplyRulesMain, id::menu::kReplyRules);
    functions->addSeparator();
    add(functions, str::kMenuExit, id::menu::kExit);

    QMenu *help = menuBar_->addMenu(S(str::kMenuHelpPopup));
    add(help, str::kMenuHelp, id::menu::kHelp);
    help->addSeparator();
    QMenu *online = help->addMenu(S(str::kMenuOnlineHelp));
    add(online, str::kMenuMailHelp, id::menu::kMailHelp);
    help->addSeparator();
    add(help, str::kMenuAbout, id::menu::kAbout);
    // The system menu's About entry of other desktops lives here as well.
    add(help, str::kAboutMenu, id::menu::kSystemAbout);
}

void CDlg_Main::buildStatusBar(int width)
{
    statusBar_ = new QStatusBar(this);
    statusBar_->setSizeGripEnabled(false);
    statusBar_->setFixedHeight(kStatusBarHeight);
    statusBar_->resize(width, kStatusBarHeight);
    statusBar_->installEventFilter(this);
    const QRect area = statusBar_->rect();
    // The parts sit at their pixel edges themselves: QStatusBar's own layout adds spacing and
    // margins of its style between them, which would move every edge.
    int left = 0;
    for (int i = 0; i < 5; ++i) {
        const int right = i < 4 ? kPartEdges[i] : area.width();
        parts_[i] = new QLabel(statusBar_);
        parts_[i]->setObjectName(QStringLiteral("part%1").arg(i));
        // The status bar's first part shows settings (e-mail, contact number): always as the text they are.
        parts_[i]->setTextFormat(Qt::PlainText);
        parts_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        parts_[i]->setIndent(4);
        parts_[i]->setGeometry(left, 0, right - left, kStatusBarHeight);
        left = right;
    }
    const ProductSettings &settings = ProductSettings::current();
    const QString blanks(8, QLatin1Char(' '));
    parts_[0]->setText(S(str::kAppTitle) + blanks + QStringLiteral("E-Mail:") + settings.supportEmail + blanks +
                       QStringLiteral("QQ:") + settings.contactNumber);
    // The window's small icon becomes icon 143; the one it replaces (128) goes into part 0,
    // before the text.
    QIcon windowIcon;
    const QIcon small = ResourceIcon(143), big = ResourceIcon(128);
    for (int size : {16, 24})
        windowIcon.addPixmap(small.pixmap(size, size));
    for (int size : {32, 48, 64})
        windowIcon.addPixmap(big.pixmap(size, size));
    setWindowIcon(windowIcon);
    auto *icon = new QLabel(parts_[0]);
    icon->setObjectName(QStringLiteral("part0icon"));
    icon->setPixmap(big.pixmap(16, 16));
    icon->setGeometry(4, (kStatusBarHeight - 16) / 2, 16, 16);
    parts_[0]->setIndent(4 + 16 + 4);
    parts_[1]->setText(S(str::kRunningTime));
    parts_[2]->setText(S(str::kDate));
    parts_[3]->setText(S(str::kTime));
    statusBar_->raise();
    statusBar_->show();
}

QRect CDlg_Main::statusPartGeometry(int part) const
{
    return part >= 0 && part < 5 && parts_[part] ? parts_[part]->geometry() : QRect();
}

QString CDlg_Main::statusText(int part) const
{
    return part >= 0 && part < 5 && parts_[part] ? parts_[part]->text() : QString();
}

void CDlg_Main::OnTimer()
{
    running_.Advance();
    parts_[1]->setText(QString::fromStdString(running_.Format()));
    const std::tm now = LocalNow();
    const std::string date = DateText(now), time = TimeText(now);
    parts_[2]->setText(QString::fromStdString(date));
    parts_[3]->setText(QString::fromStdString(time));
    SetCurrentTimeText(date + " " + time);
    bringBackWithoutTray();
}

bool CDlg_Main::trayPresent() const
{
    return tray_.installed() && CTrayNotifyIcon::trayAvailable();
}

void CDlg_Main::bringBackWithoutTray()
{
    // A hidden window is reached only through the tray: when the tray host goes away (its panel
    // ended or crashed), nothing could bring the window back, so it comes back by itself.
    if (hiddenToTray_ && !isVisible() && !trayPresent())
        showMain();
}

void CDlg_Main::hideToTray()
{
    hiddenToTray_ = true;
    trayPlace_ = pos();
    hide();
}

void CDlg_Main::OnCommand(int command)
{
    for (const PageEntry &entry : kPages) {
        if (entry.command == command) {
            tab_->SelectPage(entry.index);
            return;
        }
    }
    switch (command) {
    case id::menu::kIpInfo: ShowIpInfoDialog(this); break;
    case id::menu::kReplyRules: ReplyRulesDialog::showFor(DataCommandPage::Tcp, this); break;
    case id::menu::kExit:
        // Ends at once, listening or not: running workers never meet destroyed objects.
        ::_exit(0);
    case id::menu::kHelp: break;
    case id::menu::kMailHelp:
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + ProductSettings::current().supportEmail));
        break;
    case id::menu::kSystemAbout:
    case id::menu::kAbout: {
        CDlg_About about(this);
        about.exec();
        break;
    }
    case id::menu::kTrayShow: showMain(); break;
    case id::menu::kTrayHide: hideToTray(); break;
    case id::menu::kTrayClose: accept(); break;  // tray "关    闭": no close check
    default: break;
    }
}

void CDlg_Main::showMain()
{
    // Shown again, an unmoved window would be placed anew by the window manager, which under
    // some (openbox) puts it off by its frame; it comes back where the user left it.
    if (hiddenToTray_ && !isVisible())
        move(trayPlace_);
    hiddenToTray_ = false;
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

bool CDlg_Main::closeRefused()
{
    // A page not built yet has started nothing.
    if (std::none_of(pages_.begin(), pages_.end(),
                     [](const auto &page) { return page->isCreated() && page->refusesClose(); }))
        return false;
    Prompts::appMessage(this, S(str::kStopListeningFirst));
    return true;
}

void CDlg_Main::reject()
{
    if (!closeRefused())
        QDialog::reject();
}

void CDlg_Main::keyPressEvent(QKeyEvent *event)
{
    // A dialog takes Esc as its cancel button; this one's cancel is closing the program.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDlg_Main::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized))
        return;
    // Minimising hides the window when the tray can bring it back.
    if (trayPresent()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                hideToTray();
            },
            Qt::QueuedConnection);
    }
}
