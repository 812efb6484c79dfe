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
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/Loopback.h"
#include "support/PageFixture.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace testing_support {

class TcpServerPageTest : public PageTest<CDlg_TcpServer> {
protected:
    void beforePage() override { SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}}); }
    void SetUp() override
    {
        PageTest::SetUp();
        port_ = reserved_.port();
        ASSERT_NE(port_, 0);
    }

    void TearDown() override
    {
        clients_.clear();
        PageTest::TearDown();
    }

    void listen()
    {
        setText(id::tcp::kPort, QString::number(port_));
        click(id::tcp::kListen);
        ASSERT_TRUE(page_->engine().Listening());
        EXPECT_TRUE(page_->refusesClose());  // the main window stays open while it listens
    }

    QStringList entries() const
    {
        QStringList list;
        auto *w = ctl<QListWidget>(id::tcp::kClientList);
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

    QString displayLine(int index) const { return page_->display()->GetText(index); }

    static QString peerOf(const Socket &s) { return QStringLiteral("127.0.0.1:%1").arg(localPort(s)); }

    ReservedPort reserved_;  // held for the test, so no parallel suite takes the port meanwhile
    std::vector<std::unique_ptr<Socket>> clients_;
    int port_ = 0;
};

}  // namespace testing_support
