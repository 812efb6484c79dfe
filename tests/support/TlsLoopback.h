// Qt-free helpers for TLS tests over 127.0.0.1: a temporary directory with certificates made
// for the test, a connected pair of loopback sockets, handshakes driven with bounded waits, and
// the openssl and socat tools as child processes with their input and output through pipes.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "net/Socket.h"
#include "net/Tls.h"
#include "net/TlsFiles.h"
#include "support/LoopbackSockets.h"

extern char **environ;

namespace testing_support {

using TlsClock = std::chrono::steady_clock;

// A directory of the test's own under /tmp, removed with what it holds.
class TlsTempDir {
public:
    TlsTempDir()
    {
        char name[] = "/tmp/nv33-tls-XXXXXX";
        if (::mkdtemp(name))
            path_ = name;
    }
    ~TlsTempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A certificate and key in `dir` named `stem`.crt / `stem`.key; empty paths when making failed.
struct TlsPairFiles {
    std::string cert, key;
};
inline TlsPairFiles MakeCertificate(const TlsTempDir &dir, const std::string &stem, SelfSignedRequest request)
{
    TlsPairFiles files{dir.file(stem + ".crt"), dir.file(stem + ".key")};
    std::string fingerprint, error;
    if (!WriteSelfSigned(request, files.cert, files.key, fingerprint, error))
        return {};
    return files;
}
// A certificate for `names`, valid from `notBeforeOffset` seconds from now for `lifetime` seconds.
inline SelfSignedRequest RequestFor(std::vector<std::string> names, long notBeforeOffset, long lifetime)
{
    SelfSignedRequest request;
    request.names = std::move(names);
    request.notBeforeOffset = notBeforeOffset;
    request.lifetime = lifetime;
    return request;
}
inline SelfSignedRequest LocalhostRequest()
{
    SelfSignedRequest request;
    request.names = {"localhost"};
    request.addresses = {"127.0.0.1"};
    return request;
}

// A connected pair of loopback sockets, both ends non-blocking.
inline LoopbackPair ConnectedPair()
{
    LoopbackPair pair = connectLoopback();
    pair.client.setNonBlocking();
    pair.server.setNonBlocking();
    return pair;
}

// A socket listening on 127.0.0.1 at a port of the system's choosing.
inline Socket ListenLoopback()
{
    Socket listener = Socket::createTcp();
    sockaddr_in address = loopbackAddress(0);
    if (::bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), 16) != 0)
        listener.close();
    return listener;
}

// The next connection to `listener` within `ms`, non-blocking; invalid when none came.
inline Socket AcceptWithin(const Socket &listener, int ms = 10000)
{
    pollfd p{listener.fd(), POLLIN, 0};
    if (::poll(&p, 1, ms) != 1)
        return Socket();
    return Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

// Waits up to `ms` for `fd` to be ready for what `step` asks.
inline void WaitReady(int fd, TlsStep step, int ms = 100)
{
    pollfd p{fd, short(step == TlsStep::WantWrite ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, ms);
}

// Drives one handshake until it settles or `ms` pass (its last step then).
inline TlsStep DriveHandshake(TlsStream &stream, int fd, int ms = 5000)
{
    const auto end = TlsClock::now() + std::chrono::milliseconds(ms);
    TlsStep step = stream.Handshake();
    while ((step == TlsStep::WantRead || step == TlsStep::WantWrite) && TlsClock::now() < end) {
        WaitReady(fd, step);
        step = stream.Handshake();
    }
    return step;
}

// Drives both ends of a pair until neither waits any more or `ms` pass.
inline std::pair<TlsStep, TlsStep> DriveBoth(TlsStream &a, TlsStream &b, int ms = 5000)
{
    const auto end = TlsClock::now() + std::chrono::milliseconds(ms);
    auto waiting = [](TlsStep s) { return s == TlsStep::WantRead || s == TlsStep::WantWrite; };
    TlsStep sa = a.Handshake(), sb = b.Handshake();
    while ((waiting(sa) || waiting(sb)) && TlsClock::now() < end) {
        ::usleep(1000);
        if (waiting(sa))
            sa = a.Handshake();
        if (waiting(sb))
            sb = b.Handshake();
    }
    return {sa, sb};
}

// Reads plaintext until `out` holds `size` bytes, the stream ends or `ms` pass; the last result.
inline TlsRead ReadPlain(TlsStream &stream, int fd, std::string &out, size_t size, int ms = 5000)
{
    const auto end = TlsClock::now() + std::chrono::milliseconds(ms);
    uint8_t buffer[16384];
    TlsRead r = TlsRead::WantRead;
    while (out.size() < size && TlsClock::now() < end) {
        size_t n = 0;
        r = stream.Read(buffer, sizeof buffer, n);
        if (r == TlsRead::Data)
            out.append(reinterpret_cast<char *>(buffer), n);
        else if (r == TlsRead::WantRead || r == TlsRead::WantWrite)
            WaitReady(fd, r == TlsRead::WantWrite ? TlsStep::WantWrite : TlsStep::WantRead);
        else
            break;
    }
    return r;
}

// Writes all of `bytes` within `ms`; false when the stream broke or the time ran out.
inline bool WritePlain(TlsStream &stream, int fd, std::string_view bytes, int ms = 5000)
{
    const auto end = TlsClock::now() + std::chrono::milliseconds(ms);
    while (!bytes.empty() && TlsClock::now() < end) {
        bool wantsRead = false;
        const ssize_t n = stream.Write(bytes, &wantsRead);
        if (n < 0)
            return false;
        bytes.remove_prefix(size_t(n));
        if (n == 0)
            WaitReady(fd, wantsRead ? TlsStep::WantRead : TlsStep::WantWrite);
    }
    return bytes.empty();
}

// A tool (openssl, socat) as a child: standard input through a pipe, standard output and error
// together through another, killed at the end unless it ended before.
class ToolProcess {
public:
    explicit ToolProcess(std::vector<std::string> args)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~ToolProcess()
    {
        CloseInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    bool started() const { return pid_ > 0; }
    bool Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(in_, bytes.data(), bytes.size());
            if (n <= 0)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }
    void CloseInput()
    {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }
    // Reads output until it holds `text` or `ms` pass.
    bool WaitFor(const std::string &text, int ms = 10000)
    {
        const auto end = TlsClock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (output_.find(text) != std::string::npos)
                return true;
            if (TlsClock::now() >= end)
                return false;
            pollfd p{out_, POLLIN, 0};
            ::poll(&p, 1, 50);
            char buffer[65536];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n > 0)
                output_.append(buffer, size_t(n));
        }
    }
    const std::string &output() const { return output_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string output_;
};

// Connects to 127.0.0.1:port until something listens there, for at most `ms`.
inline Socket ConnectWhenListening(int port, int ms = 10000)
{
    const auto end = TlsClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Socket s = connectClient(port);
        if (s.isValid() || TlsClock::now() >= end) {
            s.setNonBlocking();
            return s;
        }
        ::usleep(20000);
    }
}

}  // namespace testing_support
