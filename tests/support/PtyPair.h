// A pseudo-terminal pair made by the test: the slave stands for the serial device under test
// (opened by its path, as a user opens /dev/ttyUSB0), the master is the far end of the line. The
// line settings put on the slave are read back on the master, where the kernel shows them.
#pragma once

#include <string>

namespace testing_support {

struct LineState {
    unsigned cflag = 0, iflag = 0, oflag = 0, lflag = 0;
    unsigned ospeed = 0, ispeed = 0;  // the rates in bits per second, whatever the setting's form
};

class PtyPair {
public:
    PtyPair();  // master and slave open; ok() says whether the system gave a pair
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    const std::string &slavePath() const { return slavePath_; }
    // The far end goes away: the master closes, and with it the slave's /dev/pts entry.
    void closeMaster();
    // The line as the master sees it (termios2); false when it cannot be read.
    bool lineState(LineState &state) const;

private:
    int master_ = -1;
    int slave_ = -1;  // held so that the pair lasts until the test's own open
    std::string slavePath_;
};

}  // namespace testing_support
