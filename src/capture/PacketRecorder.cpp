#include "capture/PacketRecorder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/WriteAll.h"

namespace {

std::string Reason(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Opens `path` with `flags` only when it is a regular file. O_NONBLOCK keeps the open itself
// from waiting: a FIFO without a reader would otherwise block until one comes. -1 with `error`
// (and errno) set otherwise.
int OpenRegularFile(const std::string &path, int flags, std::string *error)
{
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int e = errno;
        // A FIFO without a reader fails the open with ENXIO: say what is really wrong with it.
        struct stat st {};
        const bool other = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        if (error)
            *error = other ? std::string("not a regular file") : Reason("open", e);
        errno = e;
        return -1;
    }
    struct stat st {};
    int e = 0;
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = EINVAL;
    if (e == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        e = errno;
    if (e != 0) {
        ::close(fd);
        if (error)
            *error = e == EINVAL ? std::string("not a regular file") : Reason("fstat", e);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

PacketRecorder::~PacketRecorder()
{
    Close();
}

void PacketRecorder::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PacketRecorder::adopt(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    Close();
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

bool PacketRecorder::openExisting(std::string *error)
{
    const int fd = OpenRegularFile(path_, 0, error);
    return fd >= 0 && adopt(fd);
}

bool PacketRecorder::Prepare(const std::string &path, std::string_view timeText, std::string_view headerLine,
                             std::string *error)
{
    Close();
    path_ = path;
    std::string first;
    if (openExisting(error)) {
        first.append(kRecordingSeparator);
    } else {
        // Only a name that does not exist yet is created; anything else that is there (a FIFO,
        // a device, a directory, a file we may not write) is refused as it is.
        if (errno != ENOENT)
            return false;
        const int fd = OpenRegularFile(path_, O_CREAT | O_EXCL, error);
        if (fd < 0 || !adopt(fd))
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
    if (const int e = WriteAll(fd_, lines)) {
        Close();
        if (error)
            *error = Reason("write", e);
        return false;
    }
    return true;
}

bool PacketRecorder::CheckIdentity(std::string *error)
{
    if (fd_ < 0)
        return false;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
        return true;
    if (openExisting(error))
        return true;
    Close();
    return false;
}
