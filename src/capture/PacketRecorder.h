// ippacket.txt: the recording of listed packets. One append-only descriptor for the whole
// capture instead of an open and close per packet (which a flood cannot afford); the capture
// thread writes the lines of one round in a single write, so the file on disk is complete
// whenever the thread waits for packets.
//
// Threads: Prepare on the user-interface thread before the capture thread starts; everything
// else on the capture thread only, until it has been joined.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

class PacketRecorder {
public:
    PacketRecorder() = default;
    ~PacketRecorder();
    PacketRecorder(const PacketRecorder &) = delete;
    PacketRecorder &operator=(const PacketRecorder &) = delete;

    // Opens `path` for appending without creating it; when it exists, writes the five-line
    // separator first. Otherwise creates it. Only a regular file is written: anything else at
    // the path (a FIFO, a device) is refused, and no open ever waits. Then the time line and the header line (both
    // given without their line ends, in the file's code page). False, with the reason, when the file can neither be
    // opened nor created or the first lines cannot be written.
    bool Prepare(const std::string &path, std::string_view timeText, std::string_view headerLine, std::string *error);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }

    // The file's largest size (0, the default: no bound) and the room the file system keeps:
    // recording stops, with the whole lines that fit written, before the file would pass
    // `maxBytes` or leave less than kMinFreeBytes free.
    void SetMaxBytes(uint64_t maxBytes) { maxBytes_ = maxBytes; }
    static constexpr uint64_t kMinFreeBytes = uint64_t(64) << 20;

    // All of `lines` in one write (short writes are continued). On failure the file is closed:
    // recording has stopped and `error` says why.
    bool Write(std::string_view lines, std::string *error);

    // Whether the path still names the file we write. When it was removed or replaced, the path
    // is opened again, without creating it; false (file closed, `error` filled) when that fails.
    bool CheckIdentity(std::string *error);

    void Close();

private:
    bool openExisting(std::string *error);
    bool adopt(int fd);

    // How many of `lines` (whole lines) may still go in; sets `error` when not all of them.
    size_t room(std::string_view lines, std::string *error);

    std::string path_;
    int fd_ = -1;
    uint64_t maxBytes_ = 0;
    uint64_t size_ = 0;            // of the file, as we have written it
    uint64_t sinceFreeCheck_ = 0;  // bytes written since the file system's room was asked
    bool freeChecked_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The separator written before a new capture's lines when the file already has content.
inline constexpr std::string_view kRecordingSeparator = "\r\n\r\n\r\n\r\n\r\n";
