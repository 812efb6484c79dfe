// The TCP server page under test: built offscreen with a log and a temporary current
// directory, driven through its controls by id, with real clients on 127.0.0.1.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <random>

#include "codec/TextCodec.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_TcpServer.h"
#include "res/StringText.h"
#include "support/Loopback.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/ProcessFlags.h"
#include "ui/SystemLog.h"

namespace testing_support {

class TcpServerPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        log_ = std::make_unique<CExtentListBox>();
        SetSystemLog(log_.get());
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        page_ = std::make_unique<CDlg_TcpServer>();
        page_->Create(nullptr);
        port_ = freePort();
    }

    void TearDown() override
    {
        clients_.clear();
        page_.reset();
        SetSystemLog(nullptr);
        QDir::setCurrent(previousDir_);
        TcpServerListening = false;
    }

    template <class T>
    T *ctl(int id) const
    {
        T *w = Ctl<T>(page_.get(), id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    void click(int id) { ctl<QAbstractButton>(id)->click(); }
    void setText(int id, const QString &text) { ctl<QLineEdit>(id)->setText(text); }

    void listen()
    {
        setText(1006, QString::number(port_));
        click(1004);
        ASSERT_TRUE(TcpServerListening);
    }

    QStringList entries() const
    {
        QStringList list;
        auto *w = ctl<QListWidget>(1010);
        for (int i = 0; i < w->count(); ++i)
            list << w->item(i)->text();
        return list;
    }

    // Connects a client and waits until the page lists it.
    Socket &connectClient()
    {
        const int before = page_->connectionCount();
        clients_.push_back(std::make_unique<Socket>(connectTo(port_)));
        EXPECT_TRUE(clients_.back()->isValid());
        EXPECT_TRUE(waitFor([&] { return page_->connectionCount() == before + 1; }));
        return *clients_.back();
    }

    int logCount(const QString &part) const
    {
        int n = 0;
        for (int i = 0; i < log_->GetCount(); ++i)
            n += log_->GetText(i).contains(part) ? 1 : 0;
        return n;
    }

    QString displayLine(int index) const { return page_->display()->GetText(index); }
    QString field(int id) const { return ctl<QLineEdit>(id)->text(); }

    static int localPort(const Socket &s)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(s.fd(), reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }
    static QString peerOf(const Socket &s) { return QStringLiteral("127.0.0.1:%1").arg(localPort(s)); }

    ScriptedPrompts prompts_;
    QTemporaryDir dir_;
    QString previousDir_;
    std::unique_ptr<CExtentListBox> log_;
    std::unique_ptr<CDlg_TcpServer> page_;
    std::vector<std::unique_ptr<Socket>> clients_;
    int port_ = 0;
};

}  // namespace testing_support
