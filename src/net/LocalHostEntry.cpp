#include "net/LocalHostEntry.h"

#include "net/Adapters.h"
#include "net/PeerText.h"

#include <algorithm>
#include <netdb.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr size_t kHostNameBuffer = 64;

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
    // The whole buffer: a name of 63 characters fits with its terminating zero. A longer one
    // fails (ENAMETOOLONG); should a system cut it instead, the last byte still ends it.
    if (::gethostname(name, sizeof name) != 0)
        return result;
    name[sizeof name - 1] = '\0';
    result.nameRead = true;
    result.addresses = MergeLocalAddresses(resolveIPv4(name), InterfaceIPv4Addresses());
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
