// The program's only top-level window: the advert pane, the page host with the seven pages, the
// status bar with the running time and clock, the menus and the tray icon.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>

#include "app/CPageTab.h"
#include "app/CTrayNotifyIcon.h"
#include "ui/Clock.h"

class QLabel;
class QMenuBar;
class QStatusBar;
class CDialogPage;
struct ProductSettings;
class CDlg_Log;
class CWebBrowser2;

class CDlg_Main : public QDialog {
    Q_OBJECT
public:
    explicit CDlg_Main(QWidget *parent = nullptr);
    ~CDlg_Main() override;

    // Shows the window and runs until it is done (an allowed close or the tray's close) or the
    // application quits; hiding and minimising never end it. Returns the dialog's result.
    int Run();

    // Menu, tray and keyboard commands by their ids (id::menu).
    void OnCommand(int command);
    void OnTimer();

    CPageTab *pageTab() const { return tab_; }
    QMenuBar *menuBar() const { return menuBar_; }
    QStatusBar *statusBar() const { return statusBar_; }
    QString statusText(int part) const;
    // Where part 0 to 4 lies in the status bar.
    QRect statusPartGeometry(int part) const;
    CTrayNotifyIcon &tray() { return tray_; }
    CWebBrowser2 *advertPane() const { return advert_; }
    CDialogPage *page(int index) const;
    // Whether the frame has been fitted to the screen's room yet (once, a moment after the first
    // show, when the window manager has framed the window).
    bool frameFitted() const { return frameFitted_; }

    static constexpr int kTrayId = 129;

public slots:
    // The close box and Alt+F4 end here, so both go through the close check.
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;
    // Esc does nothing: a key meant for a field or list must never end the program.
    void keyPressEvent(QKeyEvent *event) override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitToScreen();
    void fitFrameToScreen();
    bool closeRefused();
    bool trayPresent() const;
    void bringBackWithoutTray();
    void hideToTray();
    void buildMenu();
    void buildStatusBar(int width);
    void createPages();
    static void logIgnoredSettings(const ProductSettings &settings);
    void showMain();

    QMenuBar *menuBar_ = nullptr;
    CPageTab *tab_ = nullptr;
    CWebBrowser2 *advert_ = nullptr;
    QStatusBar *statusBar_ = nullptr;
    QWidget *client_ = nullptr;
    bool frameFitted_ = false;
    bool framedOnce_ = false;  // the template's client area, inside the scroll area
    QLabel *parts_[5] = {};
    CTrayNotifyIcon tray_;
    std::vector<std::unique_ptr<CDialogPage>> pages_;
    QTimer timer0_;
    RunningTime running_;
    bool hiddenToTray_ = false;  // hidden by minimising or 隐藏主窗口, for the tray to bring back
    QPoint trayPlace_;           // where it was then
};
