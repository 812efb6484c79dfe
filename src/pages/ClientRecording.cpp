#include "pages/ClientRecording.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "codec/TextCodec.h"
#include "res/Strings.h"

namespace {
// The errno of the first step that failed, 0 when the bytes went to the file whole.
int appendTo(const std::string &path, std::string_view bytes, bool create)
{
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return errno;
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        bytes.remove_prefix(size_t(n));
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

bool report(int error, int *out)
{
    if (out)
        *out = error;
    return error == 0;
}
}  // namespace

std::string RecordingPath(const std::string &directory)
{
    return directory + "/" + str::kRecordingFileName;
}

bool StartRecording(const std::string &path, const std::string &timeText, int *error)
{
    const std::string head =
        TextCodec::current().encode(timeText + "\r\n" + str::kRecordingHeader + "\r\n");
    return report(appendTo(path, head, true), error);
}

bool AppendRecording(const std::string &path, std::string_view line, int *error)
{
    return report(appendTo(path, line, false), error);
}
