#include "net/WriteAll.h"

#include <cerrno>
#include <unistd.h>

int WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;  // took nothing and said nothing: there is no room
        bytes.remove_prefix(size_t(n));
    }
    return 0;
}
