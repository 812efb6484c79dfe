// The program's icon in the desktop's notification area and its menu (129).
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;
class QWidget;

class CTrayNotifyIcon : public QObject {
    Q_OBJECT
public:
    // The owner carries out the menu's commands: id::menu::kTrayShow, kTrayHide and kTrayClose.
    using CommandHandler = std::function<void(int command)>;

    CTrayNotifyIcon() = default;
    ~CTrayNotifyIcon() override { Uninstall(); }

    // True when the icon is in the tray, or shown and waiting for a tray host to start (X11).
    // False where the platform can have no notification area.
    bool Install(QWidget *owner, unsigned id, const QString &tip, const QIcon &icon, CommandHandler handler);
    int Uninstall();
    bool installed() const { return installed_; }

    // Whether the desktop has a notification area. The desktop's answer unless a test or a set-up
    // without one gives its own (nullptr restores the desktop's answer).
    using TrayProbe = bool (*)();
    static void setTrayProbe(TrayProbe probe);
    static bool trayAvailable();
    // Whether a notification area can still appear later on this platform.
    static bool trayMayAppear();

    // Where the icon sits on the screen; empty when it is not installed or the tray does not say.
    QRect geometry() const;

    // 1 when the notification was taken: a double-click sends the menu's first command.
    int HandleNotification(unsigned id, QSystemTrayIcon::ActivationReason reason);

    // Menu 129 as the tray shows it; built on first use.
    QMenu *menu();

private:
    unsigned id_ = 0;
    bool installed_ = false;
    QWidget *owner_ = nullptr;
    CommandHandler handler_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
};
