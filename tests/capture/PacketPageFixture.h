// The packet page under test: built offscreen with its own system log and current directory,
// its toggle, rules and rows driven by id, and frames played from a small .pcap through the
// real capture thread instead of a live adapter.
#pragma once

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "PacketBytes.h"
#include "capture/CDlg_Packet.h"
#include "capture/CHexView.h"
#include "codec/TextCodec.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/CIPAddressCtrl.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace packet_page_testing {

using namespace testing_support;

inline constexpr int kEn10mb = 1;

inline Bytes Frame(uint8_t protocol, int sourcePort = 1042, size_t total = 0)
{
    Ipv4Fields s;
    s.protocol = protocol;
    s.sourcePort = sourcePort;
    s.totalLength = total;
    return Concat(EthernetHeader({0x0800}), Ipv4Packet(s));
}

class PacketPageTest : public PageTest<CDlg_Packet> {
protected:
    void beforePage() override { SetCurrentTimeText("2024-01-02 03:04:05"); }
    void SetUp() override
    {
        PageTest::SetUp();
        page_->resize(page_->sizeHint());
        page_->show();
    }

    void TearDown() override { PageTest::TearDown(); }

    QPushButton *toggle() const { return ctl<QPushButton>(id::packet::kToggle); }
    QTableView *list() const { return ctl<QTableView>(id::packet::kList); }
    CHexView *hex() const { return ctl<CHexView>(id::packet::kHex); }
    QString counter(int id) const { return ctl<QLabel>(id)->text(); }
    QString cell(int row, int column) const { return list()->model()->index(row, column).data().toString(); }

    // The next start plays these frames instead of a live adapter.
    void willPlay(const std::vector<Bytes> &frames)
    {
        const std::string path = (dir_.path() + QStringLiteral("/in%1.pcap").arg(plays_++)).toStdString();
        ASSERT_TRUE(WritePcap(path, kEn10mb, frames));
        page_->SetSetUpFunction([path, page = page_.get(), named = namesAdapter_] {
            CaptureSetUp s;
            std::string error;
            if (named)  // as the live set-up does with the adapter it was given
                s.device = page->captureInterface();
            s.source = CaptureSource::OpenOffline(path, &error);
            s.failedStep = s.source ? CaptureSetUp::kDone : CaptureSetUp::kOptions;
            return s;
        });
    }

    // Starts a live capture on lo of the UDP datagrams to `port` only, whatever else the suite
    // sends over lo meanwhile; the recording question is answered 是.
    void startLiveOnLoopback(const QString &port)
    {
        ctl<QRadioButton>(id::packet::kDestinationPort)->click();
        ctl<QLineEdit>(id::packet::kDestinationPortField)->setText(port);
        ctl<QRadioButton>(id::packet::kUdp)->click();
        page_->SetCaptureInterface("lo");
        prompts_.answers.push_back(PromptAnswer::Yes);
        toggle()->click();
    }

    bool waitForTotal(int total, int limitMs = 10000)
    {
        for (int waited = 0; waited < limitMs; waited += 10) {
            page_->applyPendingBatches();
            if (page_->store().counters().total >= total)
                return page_->store().counters().total == total;
            QTest::qWait(10);
        }
        return false;
    }

    // Plays the frames through one whole capture: start (answering the recording question),
    // wait until `listed` packets are counted, stop.
    void capture(const std::vector<Bytes> &frames, int listedTotal, PromptAnswer record = PromptAnswer::No)
    {
        willPlay(frames);
        prompts_.answers.push_back(record);
        toggle()->click();
        ASSERT_TRUE(page_->capturing());
        EXPECT_TRUE(page_->refusesClose());  // the main window stays open while it captures
        EXPECT_EQ(toggle()->text(), S(str::kCaptureStop));
        EXPECT_TRUE(waitForTotal(listedTotal));
        toggle()->click();
        EXPECT_FALSE(page_->capturing());
        EXPECT_FALSE(page_->refusesClose());
        EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    }

    QByteArray recording() const
    {
        QFile f(dir_.path() + QStringLiteral("/ippacket.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::string recordLines(int fromRow) const
    {
        std::string lines;
        for (int row = fromRow; row < page_->store().rowCount(); ++row)
            AppendRecordLine(lines, page_->store().at(row).row);
        return lines;
    }

    void clickRow(int row)
    {
        const QRect r = list()->visualRect(list()->model()->index(row, 1));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, r.center());
    }

    int shownLength() const { return hex()->layout().length(); }

    int plays_ = 0;
    bool namesAdapter_ = false;  // the played set-up reports the adapter chosen on the page
};

}  // namespace packet_page_testing
