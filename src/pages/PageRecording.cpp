/*
 * Joins the file writes to the page: a successful start stores the path that later lines go to,
 * and a failed write becomes a log line with the path and the system's reason.
 */
#include "pages/PageRecording.h"

#include "net/SystemError.h"
#include "pages/ClientRecording.h"
#include "res/StringText.h"
#include "ui/Clock.h"
#include "ui/SystemLog.h"

namespace {
QString pathAndReason(const std::string &path, int error)
{
    return QString::fromStdString(path) + QStringLiteral(": ") + QString::fromStdString(SystemErrorText(error));
}
}  // namespace

std::optional<QString> PageRecording::start(const std::string &path, const std::optional<std::string> &header)
{
    int error = 0;
    // A header that is given but empty is still written as given.
    const bool written = header ? StartRecording(path, CurrentTimeText(), *header, &error)
                                : StartRecording(path, CurrentTimeText(), &error);
    if (!written) {
        const QString text = S(str::kRecordingFileFailed) + pathAndReason(path, error);
        AppendLogLine(LogLine(text));
        return text;
    }
    path_ = path;
    on_ = true;
    return std::nullopt;
}

void PageRecording::append(const QByteArray &line)
{
    if (!on_)
        return;
    int error = 0;
    if (AppendRecording(path_, {line.constData(), size_t(line.size())}, &error))
        return;
    // Cleared on the first failure, so later lines return at the test above and the failure is
    // logged once.
    on_ = false;
    AppendLogLine(LogLine(S(str::kClientRecordingStopped).arg(pathAndReason(path_, error))));
}
