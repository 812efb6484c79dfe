#include "net/Socket.h"

#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace testing_support;

bool isOpenDescriptor(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

void resetByLinger(Socket &socket)
{
    linger abort{1, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket.close();
}

TEST(Socket, ClosedSocketStaysClosedAndCannotSend)
{
    Socket socket = Socket::createTcp();
    ASSERT_TRUE(socket.isValid());
    const int number = socket.fd();
    socket.close();
    EXPECT_EQ(socket.fd(), -1);
    EXPECT_FALSE(isOpenDescriptor(number));

    // The system may hand the same number to the next socket; the closed object must not reach it.
    Socket next = Socket::createTcp();
    errno = 0;
    EXPECT_EQ(socket.send("x"), -1);
    EXPECT_EQ(errno, EBADF);
    socket.close();  // a second close must leave the other socket alone
    EXPECT_TRUE(isOpenDescriptor(next.fd()));
    EXPECT_FALSE(socket.setNonBlocking());
}

TEST(Socket, MoveTransfersOwnershipAndReleaseGivesItUp)
{
    Socket first = Socket::createTcp();
    const int number = first.fd();
    Socket second = std::move(first);
    EXPECT_FALSE(first.isValid());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_EQ(second.fd(), number);

    Socket third = Socket::createTcp();
    const int other = third.fd();
    third = std::move(second);  // the old descriptor of `third` is closed, not leaked
    EXPECT_FALSE(isOpenDescriptor(other));
    EXPECT_EQ(third.fd(), number);

    const int released = third.release();
    EXPECT_FALSE(third.isValid());
    EXPECT_TRUE(isOpenDescriptor(released));
    close(released);
}

TEST(Socket, SendToResetPeerFailsWithoutSignal)
{
    LoopbackPair pair = connectLoopback();
    ASSERT_TRUE(pair.server.isValid());
    resetByLinger(pair.client);
    pollfd wait{pair.server.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 5000), 1);  // the reset has arrived

    // Without MSG_NOSIGNAL the second send would raise SIGPIPE and end this test process.
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        EXPECT_EQ(pair.server.send("hello"), -1);
        EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << "errno " << errno;
    }
}

TEST(Socket, SetNonBlockingMakesReadsReturnAtOnce)
{
    LoopbackPair pair = connectLoopback();
    ASSERT_TRUE(pair.server.setNonBlocking());
    char byte = 0;
    EXPECT_EQ(recv(pair.server.fd(), &byte, 1, 0), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace
