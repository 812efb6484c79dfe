// Both server pages refuse to listen on what the user left incomplete, with the same box and
// nothing started: one table over the TCP and the UDP server page.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "net/LocalHostEntry.h"
#include "pages/CDlg_TcpServer.h"
#include "pages/CDlg_UdpServer.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {

// What differs between the two pages for this: how each is made, and its controls' ids.
struct ServerPage {
    const char *name;
    std::function<std::unique_ptr<QWidget>()> make;
    int host, port, listen;
    const char *startLine;  // the log line a listen that went ahead would write
};

const ServerPage kTcp{"Tcp",
                      [] {
                          auto page = std::make_unique<CDlg_TcpServer>();
                          page->Create(nullptr);
                          return std::unique_ptr<QWidget>(std::move(page));
                      },
                      id::tcp::kHost, id::tcp::kPort, id::tcp::kListen, "TCP开始侦听"};
const ServerPage kUdp{"Udp",
                      [] {
                          auto page = std::make_unique<CDlg_UdpServer>();
                          page->Create(nullptr);
                          return std::unique_ptr<QWidget>(std::move(page));
                      },
                      id::udp::kHost, id::udp::kPort, id::udp::kListen, "UDP开始侦听"};

struct ParamCase {
    const char *name;
    const ServerPage *page;
    const char *port;
    bool emptyHost;
};

void PrintTo(const ParamCase &c, std::ostream *os)
{
    *os << c.page->name << c.name;
}

class RefusesIncompleteParameters : public ::testing::TestWithParam<ParamCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        SetSystemLog(&log_);
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        page_ = GetParam().page->make();
    }
    void TearDown() override
    {
        page_.reset();
        SetSystemLog(nullptr);
        QDir::setCurrent(previousDir_);
    }

    ScriptedPrompts prompts_;
    QTemporaryDir dir_;
    QString previousDir_;
    CExtentListBox log_;
    std::unique_ptr<QWidget> page_;
};

TEST_P(RefusesIncompleteParameters, WithOneBoxAndNothingStarted)
{
    const ParamCase &c = GetParam();
    if (c.emptyHost)
        Ctl<QComboBox>(page_.get(), c.page->host)->clear();
    Ctl<QLineEdit>(page_.get(), c.page->port)->setText(QString::fromUtf8(c.port));
    auto *listen = Ctl<QAbstractButton>(page_.get(), c.page->listen);
    listen->click();
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text, S("请填写所有参数并检查侦听端口"));
    EXPECT_EQ(prompts_.shown[0].caption, S("Norvale V3.03"));
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::Exclamation);
    EXPECT_TRUE(listen->isEnabled());
    for (int i = 0; i < log_.GetCount(); ++i)
        EXPECT_FALSE(log_.GetText(i).contains(QString::fromUtf8(c.page->startLine))) << log_.GetText(i).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RefusesIncompleteParameters,
    ::testing::Values(ParamCase{"PortZero", &kTcp, "0", false}, ParamCase{"EmptyPort", &kTcp, "", false},
                      ParamCase{"Port65536", &kTcp, "65536", false}, ParamCase{"NoHost", &kTcp, "6800", true},
                      ParamCase{"PortZero", &kUdp, "0", false}, ParamCase{"EmptyPort", &kUdp, "", false},
                      ParamCase{"Port65536", &kUdp, "65536", false}, ParamCase{"NoHost", &kUdp, "7000", true}),
    [](const auto &info) { return std::string(info.param.page->name) + info.param.name; });

}  // namespace
