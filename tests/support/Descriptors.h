// How many descriptors this process holds now, from /proc/self/fd: a test counts them around
// work that opens and closes its own (a file appended to line by line, a helper started and
// stopped), so that one left open per line or per run shows as hundreds more.
#pragma once

#include <dirent.h>

namespace testing_support {

inline int OpenDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (::readdir(dir))
        ++count;
    ::closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

}  // namespace testing_support
