// Timed send keeps its interval: no tick comes before its time. A busy machine may make a tick
// late, never early, so the k-th send of a run cannot arrive before k intervals have passed.
// The event loop is kept busy meanwhile, as a desktop keeps it (input, painting): a loop that
// wakes often is where a coarse timer fires early, by how much depending on the moment the run
// started, so each interval is run several times from different moments.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include "res/ControlIds.h"
#include "traffic/ClientSession.h"

using namespace testing_support;

namespace {

class TimedSendTest : public ClientSessionTest {};

TEST_F(TimedSendTest, NoTickComesBeforeItsTime)
{
    constexpr int kTicksPerRun = 3;
    constexpr int kRuns = 3;
    Socket server = udpPeer();
    connectUdp(server);
    setText(id::client::kRowEdit1, QStringLiteral("t"));

    QTimer busy;
    busy.setTimerType(Qt::PreciseTimer);
    QObject::connect(&busy, &QTimer::timeout, [] {});
    busy.start(1);
    std::string got;
    for (int intervalMs : {100, 250}) {
        setText(id::client::kInterval, QString::number(intervalMs));
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(testing::Message() << intervalMs << " ms, run " << run);
            pump(7 + 17 * run);  // another moment to start from
            QElapsedTimer clock;
            clock.start();
            ctl<QCheckBox>(id::client::kTimedSend)->click();
            ASSERT_TRUE(page_->timedSendRunning());
            for (int k = 1; k <= kTicksPerRun; ++k) {
                ASSERT_TRUE(waitFor([&] { return takeDatagram(server, got); }, 5000)) << k;
                EXPECT_GE(clock.elapsed(), qint64(k) * intervalMs) << "tick " << k;
            }
            ctl<QCheckBox>(id::client::kTimedSend)->click();
            ASSERT_FALSE(page_->timedSendRunning());
            pump(intervalMs / 2);
            while (takeDatagram(server, got)) {
            }
        }
    }
}

}  // namespace
