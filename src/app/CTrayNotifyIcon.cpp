#include "app/CTrayNotifyIcon.h"

#include <QGuiApplication>
#include <QMenu>

#include "res/ControlIds.h"
#include "res/Strings.h"

namespace {
CTrayNotifyIcon::TrayProbe trayProbe = nullptr;
}

void CTrayNotifyIcon::setTrayProbe(TrayProbe probe)
{
    trayProbe = probe;
}

bool CTrayNotifyIcon::trayAvailable()
{
    return trayProbe ? trayProbe() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool CTrayNotifyIcon::trayMayAppear()
{
    // A probe given by a test or a set-up decides alone; X11 desktops can gain a tray at any time.
    return !trayProbe && QGuiApplication::platformName() == QLatin1String("xcb");
}

QRect CTrayNotifyIcon::geometry() const
{
    return installed_ && icon_ ? icon_->geometry() : QRect();
}

QMenu *CTrayNotifyIcon::menu()
{
    if (menu_)
        return menu_.get();
    menu_ = std::make_unique<QMenu>();
    struct Item {
        const char *text;
        int command;
    };
    for (const Item item : {Item{str::kTrayShow, id::menu::kTrayShow}, Item{str::kTrayHide, id::menu::kTrayHide},
                            Item{str::kTrayClose, id::menu::kTrayClose}}) {
        QAction *action = menu_->addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        // The handler is looked up when the item is clicked, so a menu built before Install still
        // reaches the one set later.
        connect(action, &QAction::triggered, this, [this, command = item.command] {
            if (handler_)
                handler_(command);
        });
    }
    // The first item is the default one, shown bold, as a double-click carries it out.
    QAction *first = menu_->actions().first();
    QFont bold = first->font();
    bold.setBold(true);
    first->setFont(bold);
    menu_->setDefaultAction(first);
    return menu_.get();
}

bool CTrayNotifyIcon::Install(QWidget *owner, unsigned id, const QString &tip, const QIcon &icon,
                              CommandHandler handler)
{
    owner_ = owner;
    id_ = id;
    handler_ = std::move(handler);
    // Made and shown even while the desktop has no notification area yet: Qt docks a shown icon
    // into a tray host that starts later (a panel that comes up after the program), as it does
    // into one that restarts. Only a platform without any tray support gets no icon.
    if (!trayAvailable() && !trayMayAppear())
        return false;
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(tip);
    icon_->setContextMenu(menu());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { HandleNotification(id_, reason); });
    icon_->show();
    installed_ = icon_->isVisible();
    if (!installed_)
        icon_.reset();
    return installed_;
}

int CTrayNotifyIcon::Uninstall()
{
    // Makes a second call harmless: the destructor calls this again after an owner already has.
    if (!installed_)
        return 0;
    icon_->hide();
    icon_.reset();
    installed_ = false;
    return 1;
}

int CTrayNotifyIcon::HandleNotification(unsigned id, QSystemTrayIcon::ActivationReason reason)
{
    if (id != id_)
        return 0;
    if (reason == QSystemTrayIcon::DoubleClick && handler_)
        handler_(menu()->actions().first()->data().toInt());
    // A context click opens the menu by itself; a single click does nothing.
    return 1;
}
