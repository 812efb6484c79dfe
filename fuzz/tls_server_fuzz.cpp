// Arbitrary bytes where a TLS server expects a client's first flight: half of the inputs are
// wrapped as a handshake record holding a ClientHello, so that the fuzzer reaches past the
// record layer. The server must fail or wait, never crash, hang or report a handshake done.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Tls.h"
#include "net/TlsFiles.h"

namespace {

const TlsContext &ServerContext()
{
    static TlsContext context = [] {
        TlsContext made;
        char dir[] = "/tmp/nv33-fuzz-XXXXXX";
        if (!::mkdtemp(dir))
            std::abort();
        SelfSignedRequest request;
        request.names = {"localhost"};
        const std::string cert = std::string(dir) + "/c.pem", key = std::string(dir) + "/k.pem";
        std::string fingerprint, error;
        if (!WriteSelfSigned(request, cert, key, fingerprint, error) || !made.SetUpServer(cert, key, error, {"h2"}))
            std::abort();
        ::unlink(cert.c_str());
        ::unlink(key.c_str());
        ::rmdir(dir);
        return made;
    }();
    return context;
}

std::string AsClientHello(const uint8_t *data, size_t size)
{
    const size_t body = size + 4;
    std::string record = {'\x16',
                          '\x03',
                          '\x01',
                          char((body >> 8) & 0xff),
                          char(body & 0xff),
                          '\x01',
                          char((size >> 16) & 0xff),
                          char((size >> 8) & 0xff),
                          char(size & 0xff)};
    record.append(reinterpret_cast<const char *>(data), size);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 16000)
        return 0;
    const std::string input = (data[0] & 1) ? AsClientHello(data + 1, size - 1)
                                            : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    if (::send(ends[0], input.data(), input.size(), MSG_NOSIGNAL) != ssize_t(input.size()))
        std::abort();
    ::shutdown(ends[0], SHUT_WR);  // nothing more comes: the server must settle on what it has
    {
        TlsStream stream(ServerContext(), ends[1]);
        TlsStep step = TlsStep::WantRead;
        for (int i = 0; i < 64 && step != TlsStep::Failed && step != TlsStep::Done; ++i) {
            step = stream.Handshake();
            if (step == TlsStep::WantWrite)
                break;  // the answer fills the pair; what came in has been judged
            char sink[65536];
            while (::recv(ends[0], sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        if (step == TlsStep::Done)
            std::abort();  // no flight of ours finishes a handshake with no client behind it
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
