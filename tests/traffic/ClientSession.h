// The client page under test with a server of the test's own on 127.0.0.1: 连  接 as the user
// makes it, to a datagram peer or to a TCP listener whose accepted end the test keeps.
#pragma once

#include <QComboBox>
#include <sys/socket.h>

#include "pages/CDlg_Client.h"
#include "res/ControlIds.h"
#include "support/Loopback.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"

namespace testing_support {

class ClientSessionTest : public PageTest<CDlg_Client> {
protected:
    // Fills host, port and protocol and presses 连  接.
    void connectTo(const QString &protocol, int port)
    {
        ctl<QComboBox>(id::client::kHost)->setEditText(QStringLiteral("127.0.0.1"));
        setText(id::client::kPort, QString::number(port));
        auto *protocolBox = ctl<QComboBox>(id::client::kProtocol);
        protocolBox->setCurrentIndex(protocolBox->findText(protocol));
        click(id::client::kConnect);
    }
    // A UDP connection to `server`, not recorded.
    void connectUdp(const Socket &server)
    {
        prompts_.answers.push_back(PromptAnswer::No);
        connectTo(QStringLiteral("UDP"), localPort(server));
    }
    // A TCP connection to a listener of the test's; the server's end of it, invalid on failure.
    Socket connectTcp()
    {
        listener_ = Socket::createTcp();
        sockaddr_in address = loopbackAddress(0);
        if (::bind(listener_.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_.fd(), 1) != 0)
            return {};
        listener_.setNonBlocking();
        connectTo(QStringLiteral("TCP"), localPort(listener_));
        Socket server;
        waitFor([&] {
            if (!server.isValid())
                server = Socket(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            return server.isValid() && !page_->connecting();
        });
        return server;
    }
    int listenerPort() const { return localPort(listener_); }

    Socket listener_;
};

}  // namespace testing_support
