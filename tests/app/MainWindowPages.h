// The main window's TCP server page started and stopped as the user does it, for the tests of
// what the window does while a server listens.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/CDlg_Main.h"
#include "pages/CDlg_TcpServer.h"
#include "ui/DialogBuilder.h"

inline CDlg_TcpServer *tcpServerPage(const CDlg_Main &main)
{
    return qobject_cast<CDlg_TcpServer *>(main.page(0));
}

// As a click on 侦 听 with 127.0.0.1 and `port` filled in. Whether the page listens now.
inline bool listenOnLoopback(const CDlg_Main &main, int port)
{
    CDlg_TcpServer *page = tcpServerPage(main);
    auto *host = Ctl<QComboBox>(page, 1007);
    host->setCurrentIndex(host->findText(QStringLiteral("127.0.0.1")));
    Ctl<QLineEdit>(page, 1006)->setText(QString::number(port));
    Ctl<QPushButton>(page, 1004)->click();
    return page->engine().Listening();
}

// As a click on 停 止.
inline void stopListening(const CDlg_Main &main)
{
    Ctl<QPushButton>(tcpServerPage(main), 1005)->click();
}
