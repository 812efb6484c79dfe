// The data-command file datacmd.ini in the current directory: nine stored send rows, three per
// traffic page, written whole by the command editor and read entry by entry by the send rows.
// Values and the file are code-page bytes; callers convert with TextCodec. Files are opened only
// for the length of one call. Any thread may call, but the current directory is process-wide.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The traffic page a stored command belongs to, in the order of the file's sections.
enum class DataCommandPage { Tcp, Udp, Client };

inline constexpr int kDataCommandRows = 3;
// The reader's buffer: a value is cut to one byte less.
inline constexpr size_t kProfileBufferSize = 512;
// A profile file is read up to this many bytes; the rest of a larger file is not seen.
inline constexpr size_t kMaxProfileFileBytes = size_t{1} << 20;

// "TCP", "UDP" or "CLIENT".
std::string_view DataCommandSection(DataCommandPage page);
// "data1" to "data3" for send rows 1 to 3; empty for any other row (which then finds nothing).
std::string_view DataCommandKey(int row);

// directory + "/datacmd.ini" (no doubled slash when the directory ends in one).
std::string DataCommandPath(const std::string &directory);
// directory + "/" + name, the same way: the files kept beside datacmd.ini.
std::string PathInDirectory(const std::string &directory, std::string_view name);
// The process's current directory, read anew on each call; "." when it cannot be named (for
// example after it was removed), so the file is still looked for where the process is.
std::string CurrentDirectory();

// True when the file is a regular file that this process can open for reading and that no other
// holder keeps locked (flock). The file is closed again before returning.
bool DataCommandFileUsable(const std::string &path);

// The profile-file reading rules, on text already in memory:
// - a UTF-8 byte-order mark at the start of the text is skipped;
// - lines end with LF or CR LF (a CR before the LF is part of the line end);
// - blanks (space, tab, CR, VT, FF) around section lines, key names and values are ignored;
// - a section line starts with "[" and the name runs to the first "]"; the rest of that line is
//   ignored; a "[" line without "]" is ignored altogether;
// - names are matched without regard to ASCII case; an empty section or key finds nothing;
// - key lines before any section and lines without "=" are ignored;
// - only the first section of a name is searched, and its first line with the key counts;
// - the value is the rest of the line after the first "=", trimmed, with one pair of enclosing
//   single or double quotes removed, ending at a zero byte, then cut to bufferSize - 1 bytes;
// - no such section or key gives "".
std::string ProfileValueFromText(std::string_view text, std::string_view section, std::string_view key,
                                 size_t bufferSize = kProfileBufferSize);
// The same rules, telling a key that is there with an empty value from one that is not there.
std::optional<std::string> ProfileEntryFromText(std::string_view text, std::string_view section, std::string_view key,
                                                size_t bufferSize = kProfileBufferSize);
// Every entry of a profile text, read in one pass with the rules above, for files of many
// entries (the reply rules); entry() answers as ProfileEntryFromText does on the same text.
class ProfileText {
public:
    explicit ProfileText(std::string_view text, size_t bufferSize = kProfileBufferSize);
    std::optional<std::string> entry(std::string_view section, std::string_view key) const;

private:
    // Section and key names in ASCII lower case.
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> sections_;
};
// A value as a profile line holds it so that the reader gives it back: a line break or zero byte
// becomes a blank, and a value that begins or ends with a blank, or is enclosed in a pair of
// quotes, is put in double quotes.
std::string ProfileLineValue(std::string_view value);
// The text of a profile file as the reader sees it: its first kMaxProfileFileBytes. Nothing for a
// missing or unreadable file or one that is not a regular file (a directory, a FIFO, a device),
// which is never read or waited on.
std::optional<std::string> ReadProfileText(const std::string &path);
// The same on the file at path (its first kMaxProfileFileBytes); a missing or unreadable file or
// one that is not a regular file gives "".
std::string GetProfileString(const std::string &path, std::string_view section, std::string_view key,
                             size_t bufferSize = kProfileBufferSize);

struct DataCommands {
    // TCP data1..data3, UDP data1..data3, CLIENT data1..data3: the command editor's field order.
    std::array<std::string, kDataCommandRows * 3> values;
    // The file began with a UTF-8 byte-order mark (read), or is to begin with one (written).
    bool byteOrderMark = false;
};

// The bytes a save writes: each section line and key line ends with CR LF, except the last line.
// A CR or LF inside a value is written as a blank, so that no value can end its line early and
// add lines of its own.
std::string DataCommandFileImage(const DataCommands &commands);
// How a save went. NotOpened: the file could not be created or opened for writing, or another
// holder keeps it locked (its contents then stay, `error` is EWOULDBLOCK); nothing was written.
// Failed: the file was opened but a write or the close failed (the file may then be incomplete).
// `error` is the errno of the step that failed.
struct FileWriteResult {
    enum Status { Written, NotOpened, Failed } status = NotOpened;
    int error = 0;
    explicit operator bool() const { return status == Written; }
};

// Creates or truncates the file and writes the image. A name that leads to something other than
// a regular file (a device, a pipe with a reader) is written as it is, without truncating or
// locking; a pipe never blocks the caller, its full buffer is a failed write.
FileWriteResult WriteDataCommandFile(const std::string &path, const DataCommands &commands);
// The same for any profile file's image.
FileWriteResult WriteProfileFile(const std::string &path, std::string_view image);
// Whether the regular file at path begins with a UTF-8 byte-order mark (a save keeps it).
bool StartsWithByteOrderMark(const std::string &path);
// All nine entries; all empty when the file is not usable (see DataCommandFileUsable).
DataCommands ReadDataCommandFile(const std::string &path);
