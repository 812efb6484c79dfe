/*
 * Writes a recording through one helper that opens, writes and closes the file on each call, so no
 * descriptor or state is shared between calls. Starting encodes its text with the current codec
 * and may create the file; appending passes the line's bytes through as they are and may not.
 */
#include "pages/ClientRecording.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "codec/TextCodec.h"
#include "net/WriteAll.h"
#include "res/Strings.h"

namespace {
// The errno of the first step that failed, 0 when the bytes went to the file whole.
int appendTo(const std::string &path, std::string_view bytes, bool create)
{
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, bytes);
    // The descriptor is closed even after a failed write, whose error is kept; a failing close
    // counts only when the write succeeded.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

bool report(int error, int *out)
{
    // Success stores 0, replacing an older errno.
    if (out)
        *out = error;
    return error == 0;
}
}  // namespace

std::string RecordingPath(const std::string &directory)
{
    return RecordingPath(directory, str::kRecordingFileName);
}

std::string RecordingPath(const std::string &directory, const char *fileName)
{
    return directory + "/" + fileName;
}

bool StartRecording(const std::string &path, const std::string &timeText, int *error)
{
    return StartRecording(path, timeText, str::kRecordingHeader, error);
}

bool StartRecording(const std::string &path, const std::string &timeText, const std::string &header, int *error)
{
    const std::string head = TextCodec::current().encode(timeText + "\r\n" + header + "\r\n");
    return report(appendTo(path, head, true), error);
}

bool AppendRecording(const std::string &path, std::string_view line, int *error)
{
    return report(appendTo(path, line, false), error);
}
