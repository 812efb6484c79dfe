// The socket watch over a real socket pair: its page's boxes hold it and what arrived meanwhile
// is read after; one notification takes at most its bound; a watch destroyed in its own turn is
// never called again; a write watch runs only while armed.
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "net/Socket.h"
#include "support/Loopback.h"
#include "support/ScriptedPrompts.h"
#include "ui/CDialogPage.h"
#include "ui/SocketWatch.h"

using namespace testing_support;

namespace {

constexpr DialogTemplate kEmptyPage{0, nullptr, 40, 20, 9, {}};

class BoxPage : public CDialogPage {
public:
    BoxPage() : CDialogPage(kEmptyPage) {}
    void box() { pageMessage(QStringLiteral("box")); }
};

// Two connected stream sockets of this process, both non-blocking.
struct SocketPair {
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = Socket(fds[0]);
            theirs = Socket(fds[1]);
        }
    }
    void put(std::string_view bytes) const { ASSERT_EQ(theirs.send(bytes), ssize_t(bytes.size())); }
    Socket ours;
    Socket theirs;
};

// One byte a turn, into `got`; done when the socket is empty.
WatchTurn readByte(const Socket &s, std::string &got)
{
    char c = 0;
    if (::recv(s.fd(), &c, 1, 0) != 1)
        return WatchTurn::Done;
    got += c;
    return WatchTurn::More;
}

class SocketWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pair_.ours.isValid()); }

    // Opens a box of the page that stays open for ms, running the event loop meanwhile.
    void openBox(int ms)
    {
        prompts_.modalMs = ms;
        page_.box();
        prompts_.modalMs = 0;
    }
    bool boxOpen() const { return prompts_.depth > 0; }

    ScriptedPrompts prompts_;
    BoxPage page_;
    SocketPair pair_;
};

TEST_F(SocketWatchTest, NothingIsReadWhileABoxOfThePageIsOpenAndWhatCameMeanwhileIsReadAfter)
{
    std::string got;
    int turnsInBox = 0;
    SocketWatch watch(
        pair_.ours.fd(), SocketWatch::Kind::Read, {64},
        [&] {
            turnsInBox += boxOpen();
            return readByte(pair_.ours, got);
        },
        page_);
    pair_.put("ab");
    ASSERT_TRUE(waitFor([&] { return got == "ab"; }));

    pair_.put("cd");                                   // waiting when the box opens
    QTimer::singleShot(20, [&] { pair_.put("ef"); });  // arrives while it is open
    openBox(120);
    EXPECT_EQ(turnsInBox, 0);
    EXPECT_EQ(got, "ab");
    EXPECT_TRUE(waitFor([&] { return got == "abcdef"; })) << got;
    EXPECT_EQ(turnsInBox, 0);
}

// While a box of the page is open and bytes wait on the socket the whole time, the watch is not
// even notified: no turn runs and no pass ends (a notifier left on would spin through passes that
// its turns then skip). Once the box closes everything is read.
TEST_F(SocketWatchTest, WhileABoxIsOpenTheWatchIsNotNotifiedAtAll)
{
    std::string got;
    int turnsInBox = 0, passesInBox = 0;
    SocketWatch watch(
        pair_.ours.fd(), SocketWatch::Kind::Read, {4},
        [&] {
            turnsInBox += boxOpen();
            return readByte(pair_.ours, got);
        },
        page_);
    watch.setPassEnd([&] { passesInBox += boxOpen(); });
    QTimer::singleShot(10, [&] { pair_.put("sent while the box is open"); });
    openBox(150);
    EXPECT_EQ(turnsInBox, 0);
    EXPECT_EQ(passesInBox, 0);
    EXPECT_EQ(got, "");
    EXPECT_TRUE(waitFor([&] { return got == "sent while the box is open"; })) << got;
}

TEST_F(SocketWatchTest, AWatchMadeWhileABoxIsOpenWaitsForItToClose)
{
    pair_.put("x");
    std::string got;
    int turnsInBox = 0;
    std::unique_ptr<SocketWatch> watch;
    QTimer::singleShot(10, [&] {
        watch = std::make_unique<SocketWatch>(
            pair_.ours.fd(), SocketWatch::Kind::Read, SocketWatch::Bound{8},
            [&] {
                turnsInBox += boxOpen();
                return readByte(pair_.ours, got);
            },
            page_);
    });
    openBox(100);
    ASSERT_TRUE(watch);
    EXPECT_EQ(turnsInBox, 0);
    EXPECT_TRUE(waitFor([&] { return got == "x"; }));
}

// A watch that outlives its page runs on, as one without a page.
TEST_F(SocketWatchTest, AWatchOutlivesItsPage)
{
    std::string got;
    auto page = std::make_unique<BoxPage>();
    SocketWatch watch(
        pair_.ours.fd(), SocketWatch::Kind::Read, {8}, [&] { return readByte(pair_.ours, got); }, *page);
    page.reset();
    pair_.put("after");
    EXPECT_TRUE(waitFor([&] { return got == "after"; })) << got;
}

struct BoundRow {
    const char *name;
    int bytes;
    SocketWatch::Bound bound;
    int microsPerTurn;        // how long each turn takes
    std::vector<int> passes;  // turns of each notification, in order
};

void PrintTo(const BoundRow &row, std::ostream *os)
{
    *os << row.name;
}

class SocketWatchBound : public ::testing::TestWithParam<BoundRow> {};

// Every byte is there before the first notification; each turn reads one, and the turn that
// finds the socket empty is done.
TEST_P(SocketWatchBound, EachNotificationTakesTurnsUntilDoneOrItsBound)
{
    const BoundRow &row = GetParam();
    SocketPair pair;
    ASSERT_TRUE(pair.ours.isValid());
    pair.put(std::string(size_t(row.bytes), 'b'));
    std::string got;
    int turns = 0;
    std::vector<int> passes;
    BoxPage page;
    SocketWatch watch(
        pair.ours.fd(), SocketWatch::Kind::Read, row.bound,
        [&] {
            ++turns;
            if (row.microsPerTurn > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(row.microsPerTurn));
            return readByte(pair.ours, got);
        },
        page);
    watch.setPassEnd([&] {
        passes.push_back(turns);
        turns = 0;
    });
    ASSERT_TRUE(waitFor([&] { return passes.size() >= row.passes.size(); }));
    pump(30);  // the socket is empty now: no further notification
    EXPECT_EQ(passes, row.passes);
    EXPECT_EQ(got.size(), size_t(row.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SocketWatchBound,
    ::testing::Values(BoundRow{"TurnsBound", 10, {4}, 0, {4, 4, 3}}, BoundRow{"DoneBeforeTheBound", 3, {64}, 0, {4}},
                      BoundRow{
                          "TimeBoundReadEveryEighthTurn", 20, {1000, std::chrono::microseconds(1)}, 20, {8, 8, 5}}),
    [](const ::testing::TestParamInfo<BoundRow> &info) { return std::string(info.param.name); });

TEST_F(SocketWatchTest, AWatchDestroyedInItsOwnTurnEndsItsPassAndIsNeverCalledAgain)
{
    int turns = 0, passEnds = 0;
    std::string got;
    std::unique_ptr<SocketWatch> watch;
    watch = std::make_unique<SocketWatch>(
        pair_.ours.fd(), SocketWatch::Kind::Read, SocketWatch::Bound{8},
        [&] {
            ++turns;
            readByte(pair_.ours, got);
            watch.reset();  // as a page does with a connection closed on read
            // The descriptor is closed and its number given out again at once, with bytes waiting.
            pair_.ours.close();
            pair_.theirs.close();
            pair_ = SocketPair();
            pair_.put("z");
            return WatchTurn::More;
        },
        page_);
    watch->setPassEnd([&] { ++passEnds; });
    pair_.put("abc");
    ASSERT_TRUE(waitFor([&] { return !watch; }));
    pump(30);
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(passEnds, 0);
    EXPECT_EQ(got, "a");

    // The page has let go of it: a box opens and closes without touching it.
    openBox(10);

    // The number is watched afresh, by the new watch alone.
    std::string fresh;
    SocketWatch next(
        pair_.ours.fd(), SocketWatch::Kind::Read, {8}, [&] { return readByte(pair_.ours, fresh); }, page_);
    EXPECT_TRUE(waitFor([&] { return fresh == "z"; }));
    EXPECT_EQ(turns, 1);
}

// A turn that runs the event loop (as a box of another window does) lets the watch, which has no
// page to hold it, be notified again inside it; destroyed there, the outer pass ends too.
TEST_F(SocketWatchTest, AWatchDestroyedInANestedPassEndsTheOuterOneToo)
{
    pair_.put("abc");
    int turns = 0;
    bool outerReturned = false;
    std::unique_ptr<SocketWatch> watch;
    watch = std::make_unique<SocketWatch>(
        pair_.ours.fd(), SocketWatch::Kind::Read, SocketWatch::Bound{8},
        [&] {
            if (++turns == 1) {
                QEventLoop loop;
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
                loop.exec();
                outerReturned = true;  // the outer turn goes on with what it holds after the inner one
            } else {
                watch.reset();
            }
            return WatchTurn::More;
        },
        page_);
    ASSERT_TRUE(waitFor([&] { return !watch && outerReturned; }));
    pump(20);
    EXPECT_EQ(turns, 2);
}

// A write watch whose turn replaces it with another on the same descriptor (the client's connect
// going on to its next address), many times over.
TEST_F(SocketWatchTest, AWriteWatchReplacedFromItsOwnTurnHandsOver)
{
    int turns = 0;
    std::unique_ptr<SocketWatch> watch;
    std::function<void()> make = [&] {
        watch = std::make_unique<SocketWatch>(
            pair_.ours.fd(), SocketWatch::Kind::Write, SocketWatch::Bound{4},
            [&] {
                if (++turns < 50)
                    make();
                else
                    watch.reset();
                return WatchTurn::More;
            },
            page_);
        watch->setArmed(true);
    };
    make();
    ASSERT_TRUE(waitFor([&] { return !watch; }));
    pump(20);
    EXPECT_EQ(turns, 50);
}

// An out-queue as the pages keep one: what the socket does not take now waits, and the watch is
// armed while it waits and off once it is empty; like every watch of the page it waits while a
// box of the page is open, and writes all after.
TEST_F(SocketWatchTest, AWriteWatchIsCalledOnlyWhileThereIsSomethingToWrite)
{
    const int small = 16 * 1024;
    ::setsockopt(pair_.ours.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string queued;
    int turns = 0, turnsInBox = 0, passes = 0;
    std::unique_ptr<SocketWatch> writer;
    writer = std::make_unique<SocketWatch>(
        pair_.ours.fd(), SocketWatch::Kind::Write, SocketWatch::Bound{},
        [&] {
            ++turns;
            turnsInBox += boxOpen();
            const ssize_t n = pair_.ours.send(queued);
            if (n > 0)
                queued.erase(0, size_t(n));
            if (queued.empty())
                writer->setArmed(false);
            return WatchTurn::Done;
        },
        page_);
    writer->setPassEnd([&] { ++passes; });  // a notification, whether it took a turn or not
    pump(30);                               // writable all along, but nothing to write
    EXPECT_EQ(passes, 0);
    EXPECT_FALSE(writer->armed());

    // Queued and armed while a box is open; the peer reads nothing until it closes, then all.
    const std::string lot(2 * 1024 * 1024, 'q');
    QTimer::singleShot(10, [&] {
        queued = lot;
        writer->setArmed(true);
    });
    openBox(80);
    std::string received;
    ASSERT_TRUE(readAtLeast(pair_.theirs, received, lot.size(), 10000)) << received.size();
    EXPECT_EQ(received, lot);
    EXPECT_EQ(turnsInBox, 0);
    EXPECT_GT(turns, 2);  // it waited for room more than once
    EXPECT_FALSE(writer->armed());
    const int atDrain = passes;
    pump(30);
    EXPECT_EQ(passes, atDrain);  // off, not notified in vain
}

}  // namespace
