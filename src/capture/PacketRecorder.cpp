#include "capture/PacketRecorder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

PacketRecorder::~PacketRecorder() { Close(); }

void PacketRecorder::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PacketRecorder::openExisting(std::string *error)
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = Reason("open", errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        if (error)
            *error = Reason("fstat", e);
        return false;
    }
    Close();
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

bool PacketRecorder::Prepare(const std::string &path, std::string_view timeText,
                             std::string_view headerLine, std::string *error)
{
    Close();
    path_ = path;
    std::string first;
    if (openExisting(nullptr)) {
        first.append(kRecordingSeparator);
    } else {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (error)
                *error = Reason("create", errno);
            return false;
        }
        ::close(fd);
        if (!openExisting(error))
            return false;
    }
    first.append(timeText).append("\r\n").append(headerLine).append("\r\n");
    return Write(first, error);
}

bool PacketRecorder::Write(std::string_view lines, std::string *error)
{
    if (fd_ < 0) {
        if (error)
            *error = "not open";
        return false;
    }
    while (!lines.empty()) {
        const ssize_t n = ::write(fd_, lines.data(), lines.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            Close();
            if (error)
                *error = Reason("write", e);
            return false;
        }
        lines.remove_prefix(size_t(n));
    }
    return true;
}

bool PacketRecorder::CheckIdentity(std::string *error)
{
    if (fd_ < 0)
        return false;
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
        return true;
    if (openExisting(error))
        return true;
    Close();
    return false;
}
