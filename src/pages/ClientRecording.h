// The client page's recording file, logclient.txt: a time line and a header per recorded
// connection, then one line per send and per received datagram. Only ever appended to, and
// opened for each line only: nothing stays open between lines. Any thread.
#pragma once

#include <string>
#include <string_view>

// directory + "/" + logclient.txt
std::string RecordingPath(const std::string &directory);

// Opens the file for appending (creating it when missing) and writes timeText + CR LF and the
// header line + CR LF. False when the file could not be written whole; `error` gets the errno.
bool StartRecording(const std::string &path, const std::string &timeText, int *error = nullptr);

// Appends one finished line (its bytes, nothing added) to an existing file; a file that is gone
// is not made again. False when the line was not written whole; `error` gets the errno.
bool AppendRecording(const std::string &path, std::string_view line, int *error = nullptr);
