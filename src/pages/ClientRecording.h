// The client page's recording file, logclient.txt: a time line and a header per recorded
// connection, then one line per send and per received datagram. Only ever appended to, and
// opened for each line only: nothing stays open between lines. Any thread.
#pragma once

#include <string>
#include <string_view>

// directory + "/" + logclient.txt
std::string RecordingPath(const std::string &directory);
// directory + "/" + fileName: another page's recording in the same format (logserial.txt).
std::string RecordingPath(const std::string &directory, const char *fileName);

// Opens the file for appending (creating it when missing) and writes timeText + CR LF and the
// header line + CR LF. False when the file could not be written whole; `error` gets the errno.
bool StartRecording(const std::string &path, const std::string &timeText, int *error = nullptr);
// The same with a header line of the caller's (UTF-8, converted like the rest).
bool StartRecording(const std::string &path, const std::string &timeText, const std::string &header,
                    int *error = nullptr);

// Appends one finished line (its bytes, nothing added) to an existing file; a file that is gone
// is not made again. False when the line was not written whole; `error` gets the errno.
bool AppendRecording(const std::string &path, std::string_view line, int *error = nullptr);
