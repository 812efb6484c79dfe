#include "net/LocalHostEntry.h"

#include "net/Adapters.h"
#include "net/PeerText.h"

#include <algorithm>
#include <netdb.h>
#include <unistd.h>
#include <utility>

namespace {

// Linux allows 64 characters (HOST_NAME_MAX), POSIX up to 255: room for any of them with the
// terminating zero.
constexpr size_t kHostNameBuffer = 256;

void appendNew(std::vector<std::string> &list, const std::string &address)
{
    if (std::find(list.begin(), list.end(), address) == list.end())
        list.push_back(address);
}

std::vector<std::string> resolveIPv4(const char *hostName)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one record per address instead of one per socket type
    addrinfo *result = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(hostName, nullptr, &hints, &result) != 0)
        return addresses;
    for (const addrinfo *ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in))
            addresses.push_back(AddressText(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr));
    }
    ::freeaddrinfo(result);
    return addresses;
}

LocalHost &entry()
{
    static LocalHost localHost;
    return localHost;
}

}  // namespace

std::vector<std::string> MergeLocalAddresses(const std::vector<std::string> &resolved,
                                             const std::vector<std::string> &adapters)
{
    std::vector<std::string> merged;
    for (const std::string &address : resolved)
        appendNew(merged, address);
    for (const std::string &address : adapters)
        appendNew(merged, address);
    return merged;
}

LocalHost LookUpLocalHost()
{
    char name[kHostNameBuffer] = {};
    LocalHost result;
    // Should a system cut a name instead of failing, the last byte still ends it.
    result.nameRead = ::gethostname(name, sizeof name - 1) == 0;
    // The adapters' addresses are offered whatever the name gives: a name that cannot be read or
    // resolved must not leave the servers with nothing to listen on.
    result.addresses =
        MergeLocalAddresses(result.nameRead ? resolveIPv4(name) : std::vector<std::string>{}, InterfaceIPv4Addresses());
    result.ipv6 = MergeLocalAddresses({}, InterfaceIPv6Addresses());
    return result;
}

void SetLocalHostEntry(LocalHost localHost)
{
    entry() = std::move(localHost);
}

const LocalHost &GetLocalHostEntry()
{
    return entry();
}
