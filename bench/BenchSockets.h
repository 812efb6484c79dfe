// Loopback sockets, payloads and load generators the whole-program benchmarks share. Every
// address is 127.0.0.1. Header-only; each bench is one translation unit.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"

extern char **environ;

namespace bench_support {

inline sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline int boundSocket(int type, int port = 0)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

inline int localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

inline int freePort(int type)
{
    const int s = boundSocket(type);
    const int port = localPort(s);
    ::close(s);
    return port;
}

inline void raiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, wanted));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

inline pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// The two kinds of payload: printable ASCII (the letters in a cycle that is not a multiple of
// the read size) and random bytes, which the displays must decode as GBK text.
enum class Payload { Ascii, Random };

inline const char *payloadName(Payload p)
{
    return p == Payload::Ascii ? "ASCII" : "random bytes";
}

inline std::string payloadBytes(Payload p, size_t size, uint32_t seed = 1)
{
    std::string s(size, '\0');
    if (p == Payload::Ascii) {
        for (size_t i = 0; i < size; ++i)
            s[i] = char('a' + (i * 7) % 26);
        return s;
    }
    std::mt19937 random(seed);
    for (char &c : s)
        c = char(random() & 0xFF);
    return s;
}

// `count` different datagrams of `size` bytes to cycle through.
inline std::vector<std::string> datagramPool(Payload p, size_t size, int count = 1024)
{
    std::vector<std::string> pool;
    for (int i = 0; i < count; ++i)
        pool.push_back(payloadBytes(p, size, uint32_t(i + 1)));
    if (p == Payload::Ascii)  // a different first letter each, still all printable
        for (int i = 0; i < count; ++i)
            pool[size_t(i)][0] = char('A' + i % 26);
    return pool;
}

// Sends `total` datagrams from one socket to `port`: as fast as the socket takes them (rate 0),
// or at `rate` per second, paced against the clock in steps of 1 ms. Returns the number sent.
inline long sendDatagrams(int port, long total, const std::vector<std::string> &pool, long rate)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    const auto t0 = Clock::now();
    long sent = 0;
    for (long i = 0; i < total; ++i) {
        if (rate > 0 && i % 64 == 0) {
            const auto due = t0 + std::chrono::nanoseconds(i * 1000000000LL / rate);
            while (Clock::now() < due)
                std::this_thread::sleep_until(due);
        }
        const std::string &d = pool[size_t(i) % pool.size()];
        if (::sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == ssize_t(d.size()))
            ++sent;
    }
    ::close(s);
    return sent;
}

// A TCP connection to 127.0.0.1:port (retried while the listener comes up), without Nagle's delay.
inline int connectTo(int port, int attempts = 200)
{
    for (int i = 0; i < attempts; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(port);
        if (::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
            const int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return s;
        }
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

inline bool writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Writes `total` bytes of `block` repeated.
inline void writeStream(int fd, const std::string &block, size_t total)
{
    for (size_t sent = 0; sent < total;) {
        const size_t n = std::min(block.size(), total - sent);
        if (!writeAll(fd, block.data(), n))
            return;
        sent += n;
    }
}

// A listener on 127.0.0.1 whose first connection a bare loop reads: recv of `readSize` bytes at a
// time, on this thread, until `total` bytes or the end. Returns MB/s from the client's connect.
inline double bareStreamReceive(size_t total, size_t readSize, const std::string &block)
{
    const int listener = boundSocket(SOCK_STREAM);
    ::listen(listener, 4);
    const int port = localPort(listener);
    std::atomic<int64_t> connectedNs{0};
    std::thread client([&] {
        const int fd = connectTo(port);
        connectedNs = Clock::now().time_since_epoch().count();
        writeStream(fd, block, total);
        ::close(fd);
    });
    const int c = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(readSize);
    size_t got = 0;
    for (ssize_t n; got < total && (n = ::recv(c, buffer.data(), buffer.size(), 0)) > 0;)
        got += size_t(n);
    const auto t1 = Clock::now();
    client.join();
    ::close(c);
    ::close(listener);
    const Clock::time_point t0{Clock::duration(connectedNs.load())};
    return got == total ? double(total) / seconds(t0, t1) / 1e6 : 0.0;
}

// A direct C echo server for one connection on a thread of its own: recv of `readSize` bytes,
// sent back whole. Stops at the peer's end.
struct BareEcho {
    int listener = boundSocket(SOCK_STREAM);
    int port = localPort(listener);
    std::thread thread;

    // noDelay: for a ping-pong, where each answer must leave at once; a throughput echo is a
    // plain blocking loop with the kernel's defaults.
    explicit BareEcho(size_t readSize, bool noDelay = true)
    {
        ::listen(listener, 4);
        thread = std::thread([this, readSize, noDelay] {
            const int c = ::accept(listener, nullptr, nullptr);
            const int one = 1;
            if (noDelay)
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<char> buffer(readSize);
            for (ssize_t n; (n = ::recv(c, buffer.data(), buffer.size(), 0)) > 0;)
                if (!writeAll(c, buffer.data(), size_t(n)))
                    break;
            ::close(c);
        });
    }
    ~BareEcho()
    {
        thread.join();
        ::close(listener);
    }
};

}  // namespace bench_support
