// The main window's server pages started and stopped as the user does it, for the tests of what
// the window does while a server listens.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/CDlg_Main.h"
#include "pages/CDlg_TcpServer.h"
#include "res/ControlIds.h"
#include "ui/CDialogPage.h"
#include "ui/DialogBuilder.h"

// Where a server page is and the controls a listen needs.
struct ListenControls {
    int page, host, port, listen;
};
inline constexpr ListenControls kTcpListen{id::page::kTcpServer, id::tcp::kHost, id::tcp::kPort, id::tcp::kListen};
inline constexpr ListenControls kUdpListen{id::page::kUdpServer, id::udp::kHost, id::udp::kPort, id::udp::kListen};

inline CDlg_TcpServer *tcpServerPage(const CDlg_Main &main)
{
    return qobject_cast<CDlg_TcpServer *>(main.page(kTcpListen.page));
}

// As a click on the page's 侦 听 with 127.0.0.1 and `port` filled in.
inline void clickListen(const CDlg_Main &main, ListenControls c, int port)
{
    CDialogPage *page = main.page(c.page);
    auto *host = Ctl<QComboBox>(page, c.host);
    host->setCurrentIndex(host->findText(QStringLiteral("127.0.0.1")));
    Ctl<QLineEdit>(page, c.port)->setText(QString::number(port));
    Ctl<QPushButton>(page, c.listen)->click();
}

// The TCP server page listens on 127.0.0.1:port, as after a click on 侦 听; false when it did not.
inline bool listenOnLoopback(const CDlg_Main &main, int port)
{
    clickListen(main, kTcpListen, port);
    return tcpServerPage(main)->engine().Listening();
}

// As a click on 停 止.
inline void stopListening(const CDlg_Main &main)
{
    Ctl<QPushButton>(tcpServerPage(main), id::tcp::kStop)->click();
}
