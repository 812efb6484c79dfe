#include "capture/PacketRecorder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "capture/CaptureSource.h"
#include "net/SystemError.h"
#include "net/WriteAll.h"
#include "res/CaptureHelperStrings.h"

namespace {

std::string Reason(const char *what, int error)
{
    return std::string(what) + ": " + SystemErrorText(error);
}

// The file system's room is asked again after this much has been written.
constexpr uint64_t kFreeCheckBytes = 1 << 20;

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
            *error = other ? std::string(str::kNotARegularFile) : Reason("open", e);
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
            *error = e == EINVAL ? std::string(str::kNotARegularFile) : Reason("fstat", e);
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
    size_ = uint64_t(st.st_size);
    freeChecked_ = false;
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

size_t PacketRecorder::room(std::string_view lines, std::string *error)
{
    uint64_t allowed = lines.size();
    std::string why;
    if (maxBytes_ > 0 && size_ + allowed > maxBytes_) {
        allowed = maxBytes_ > size_ ? maxBytes_ - size_ : 0;
        why = FillIn(str::kRecordingLimitReached, std::to_string(maxBytes_));
    }
    if (!freeChecked_ || sinceFreeCheck_ + allowed >= kFreeCheckBytes) {
        struct statvfs fs {};
        if (::fstatvfs(fd_, &fs) == 0) {
            freeChecked_ = true;
            sinceFreeCheck_ = 0;
            const uint64_t free = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
            const uint64_t usable = free > kMinFreeBytes ? free - kMinFreeBytes : 0;
            if (allowed > usable) {
                allowed = usable;
                why = str::kRecordingDiskFull;
            }
        }
    }
    if (allowed >= lines.size())
        return lines.size();
    // Whole lines only: the file never ends inside a record.
    const size_t cut = lines.substr(0, size_t(allowed)).rfind('\n');
    if (error)
        *error = why;
    return cut == std::string_view::npos ? 0 : cut + 1;
}

bool PacketRecorder::Write(std::string_view lines, std::string *error)
{
    if (fd_ < 0) {
        if (error)
            *error = str::kRecordingNotOpen;
        return false;
    }
    std::string bound;
    const size_t n = room(lines, &bound);
    if (const int e = WriteAll(fd_, lines.substr(0, n))) {
        // A write cut short by a full disk or a size limit leaves part of a line: the file is
        // taken back to the end of the last round, so that it ends with a whole record.
        if (::ftruncate(fd_, off_t(size_)) != 0) {
        }
        Close();
        if (error)
            *error = Reason("write", e);
        return false;
    }
    size_ += n;
    sinceFreeCheck_ += n;
    if (n < lines.size()) {
        Close();
        if (error)
            *error = bound;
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
