// Both server pages refuse to listen on what the user left incomplete, with the same box and
// nothing started, and open the IP information dialog from their own button: tables over the TCP
// and the UDP server page.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "auxiliary/CDlg_IpInfo.h"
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
    int ipInfo;
};

const ServerPage kTcp{"Tcp",
                      [] {
                          auto page = std::make_unique<CDlg_TcpServer>();
                          page->Create(nullptr);
                          return std::unique_ptr<QWidget>(std::move(page));
                      },
                      id::tcp::kHost,
                      id::tcp::kPort,
                      id::tcp::kListen,
                      "TCP开始侦听",
                      id::tcp::kIpInfo};
const ServerPage kUdp{"Udp",
                      [] {
                          auto page = std::make_unique<CDlg_UdpServer>();
                          page->Create(nullptr);
                          return std::unique_ptr<QWidget>(std::move(page));
                      },
                      id::udp::kHost,
                      id::udp::kPort,
                      id::udp::kListen,
                      "UDP开始侦听",
                      id::udp::kIpInfo};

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

// A page of either kind in a temporary directory, its log and boxes caught.
class ServerPageTest : public ::testing::Test {
protected:
    void open(const ServerPage &page)
    {
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        SetSystemLog(&log_);
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        page_ = page.make();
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

class RefusesIncompleteParameters : public ServerPageTest, public ::testing::WithParamInterface<ParamCase> {
protected:
    void SetUp() override { open(*GetParam().page); }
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

void PrintTo(const ServerPage *page, std::ostream *os)
{
    *os << page->name;
}

class OpensIpInfo : public ServerPageTest, public ::testing::WithParamInterface<const ServerPage *> {
protected:
    void SetUp() override { open(*GetParam()); }
};

// IP信息 runs the dialog modally over its page. The dialog is closed as soon as it shows; should
// it never show, the click has returned and the watch ends with its tries.
TEST_P(OpensIpInfo, ModallyOverThePage)
{
    QWidget *parent = nullptr;
    bool modal = false;
    int tries = 0;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<CDlg_IpInfo *>(QApplication::activeModalWidget())) {
            parent = dialog->parentWidget();
            modal = dialog->isModal();
            dialog->reject();
        }
        if (parent || ++tries == 300)
            watch.stop();
    });
    watch.start();
    Ctl<QAbstractButton>(page_.get(), GetParam()->ipInfo)->click();
    watch.stop();
    EXPECT_EQ(parent, page_.get());
    EXPECT_TRUE(modal);
    EXPECT_TRUE(prompts_.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Pages, OpensIpInfo, ::testing::Values(&kTcp, &kUdp),
                         [](const auto &info) { return std::string(info.param->name); });

}  // namespace
