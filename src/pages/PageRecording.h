// A page's recording of its session in logclient.txt's format (logclient.txt itself, or
// logserial.txt): on from a start that could write the file, until the page ends it or a line
// cannot be written. Window thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

class PageRecording {
public:
    bool on() const { return on_; }
    void stop() { on_ = false; }

    // Writes the time line and the header (none given: the client's own) and turns recording on.
    // A file that cannot be written leaves it off: the failure is logged and its text returned
    // for the page's box, since the user has just asked for the recording.
    std::optional<QString> start(const std::string &path, const std::optional<std::string> &header = std::nullopt);

    // Appends one finished line while on. A file moved away or no longer writable ends the
    // recording with one log line; what is being recorded goes on, and a file that is gone is
    // not made again by a later line.
    void append(const QByteArray &line);

private:
    bool on_ = false;
    std::string path_;
};
