#include "support/PtyPair.h"

#include <asm/termbits.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

// posix_openpt in place of openpty: <pty.h> brings glibc's termios, which clashes with termios2.
PtyPair::PtyPair()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return;
    char name[PATH_MAX];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return;
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        ::close(master);
        return;
    }
    // The master's own side is raw from the start: what the test writes there arrives as written.
    master_ = master;
    slavePath_ = name;
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

void PtyPair::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

bool PtyPair::lineState(LineState &state) const
{
    termios2 tio{};
    if (master_ < 0 || ::ioctl(master_, TCGETS2, &tio) != 0)
        return false;
    state = {tio.c_cflag, tio.c_iflag, tio.c_oflag, tio.c_lflag, tio.c_ospeed, tio.c_ispeed};
    return true;
}

}  // namespace testing_support
