#include "pages/ClientRecording.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "codec/TextCodec.h"
#include "res/Strings.h"

namespace {
bool appendTo(const std::string &path, std::string_view bytes, bool create)
{
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return false;
    bool whole = true;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole = false;
            break;
        }
        bytes.remove_prefix(size_t(n));
    }
    return ::close(fd) == 0 && whole;
}
}  // namespace

std::string RecordingPath(const std::string &directory)
{
    return directory + "/" + str::kRecordingFileName;
}

bool StartRecording(const std::string &path, const std::string &timeText)
{
    const std::string head =
        TextCodec::current().encode(timeText + "\r\n" + str::kRecordingHeader + "\r\n");
    return appendTo(path, head, true);
}

bool AppendRecording(const std::string &path, std::string_view line)
{
    return appendTo(path, line, false);
}
