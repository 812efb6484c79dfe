// The data-command file datacmd.ini in the current directory: nine stored send rows, three per
// traffic page, written whole by the command editor and read entry by entry by the send rows.
// Values and the file are code-page bytes; callers convert with TextCodec. Files are opened only
// for the length of one call. Any thread may call, but the current directory is process-wide.
#pragma once

#include <array>
#include <cstddef>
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
// The process's current directory, read anew on each call; "." when it cannot be named (for
// example after it was removed), so the file is still looked for where the process is.
std::string CurrentDirectory();

// True when the file is a regular file that this process can open for reading and writing and
// that no other holder keeps locked (flock). The file is closed again before returning.
bool DataCommandFileUsable(const std::string &path);

// The profile-file reading rules, on text already in memory:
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
std::optional<std::string> ProfileEntryFromText(std::string_view text, std::string_view section,
                                                std::string_view key, size_t bufferSize = kProfileBufferSize);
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
};

// The bytes a save writes: each section line and key line ends with CR LF, except the last line.
std::string DataCommandFileImage(const DataCommands &commands);
// Creates or truncates the file and writes the image. False when the file cannot be opened, when
// another holder keeps it locked (its contents then stay), or when any write or the close fails
// (the file may then be incomplete).
bool WriteDataCommandFile(const std::string &path, const DataCommands &commands);
// All nine entries; all empty when the file is not usable (see DataCommandFileUsable).
DataCommands ReadDataCommandFile(const std::string &path);
