#include "codec/DataCommandFile.h"

#include "net/WriteAll.h"
#include "res/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array<DataCommandPage, 3> kPages = {DataCommandPage::Tcp, DataCommandPage::Udp, DataCommandPage::Client};
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Owns one descriptor; close() reports the result so a writer can tell a failed close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    bool close()
    {
        if (fd_ < 0)
            return true;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// O_NONBLOCK so that a FIFO or device lying at the path can never hang the user-interface thread.
FileDescriptor openRegular(const std::string &path, int flags, mode_t mode = 0)
{
    FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
    struct stat st {};
    if (fd.isOpen() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        fd.close();
    return fd;
}

std::optional<std::string> readProfileText(const std::string &path)
{
    FileDescriptor fd = openRegular(path, O_RDONLY);
    if (!fd.isOpen())
        return std::nullopt;
    std::string text;
    char chunk[16384];
    while (text.size() < kMaxProfileFileBytes) {
        const ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, kMaxProfileFileBytes - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Only a lock held elsewhere refuses the file; a file system without flock support does not.
bool lockedElsewhere(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool writeAll(int fd, std::string_view bytes)
{
    const int error = WriteAll(fd, bytes);
    errno = error;
    return error == 0;
}

std::string_view trimmed(std::string_view s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// Takes the next line off the front of text, without its end: CR LF, a lone LF or a lone CR (a
// file from an old Mac editor would otherwise be one long line, its sections lost).
std::string_view takeLine(std::string_view &text)
{
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos)
        text.remove_prefix(text.size());
    else
        text.remove_prefix(end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1));
    return line;
}

// The name of a trimmed section line "[name]...", or nothing when the line has no "]".
std::optional<std::string_view> sectionName(std::string_view line)
{
    const size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return line.substr(1, close - 1);
}

std::string_view unquoted(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string finishedValue(std::string_view rest, size_t bufferSize)
{
    std::string_view value = unquoted(trimmed(rest));
    value = value.substr(0, value.find('\0'));
    if (bufferSize == 0)
        return {};
    return std::string(value.substr(0, bufferSize - 1));
}

// Walks a profile text line by line: onSection(name) for a section line that has its "]",
// onEntry(name, rest) for any other line with a "=" (the trimmed text before it and the rest of
// the line); either returns true to stop the walk.
template <class OnSection, class OnEntry>
void walkProfile(std::string_view text, OnSection &&onSection, OnEntry &&onEntry)
{
    // An editor that saved the file as UTF-8 may have put a byte-order mark before the first
    // section line; it is not part of that line.
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    while (!text.empty()) {
        const std::string_view line = trimmed(takeLine(text));
        if (!line.empty() && line.front() == '[') {
            const std::optional<std::string_view> name = sectionName(line);
            if (name && onSection(*name))
                return;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals != std::string_view::npos && onEntry(trimmed(line.substr(0, equals)), line.substr(equals + 1)))
            return;
    }
}

std::string oneLineValue(std::string_view value)
{
    std::string line(value);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

}  // namespace

std::string_view DataCommandSection(DataCommandPage page)
{
    switch (page) {
    case DataCommandPage::Tcp: return str::kDataSectionTcp;
    case DataCommandPage::Udp: return str::kDataSectionUdp;
    case DataCommandPage::Client: return str::kDataSectionClient;
    }
    return {};
}

std::string_view DataCommandKey(int row)
{
    switch (row) {
    case 1: return str::kDataKey1;
    case 2: return str::kDataKey2;
    case 3: return str::kDataKey3;
    default: return {};
    }
}

std::string DataCommandPath(const std::string &directory)
{
    return PathInDirectory(directory, str::kDataCommandFileName);
}

std::string PathInDirectory(const std::string &directory, std::string_view name)
{
    if (!directory.empty() && directory.back() == '/')
        return directory + std::string(name);
    return directory + '/' + std::string(name);
}

std::string CurrentDirectory()
{
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string(".");
}

bool DataCommandFileUsable(const std::string &path)
{
    // Reading is all the load does: a file the user may not change, or one in a directory he may
    // not write, is still his file of commands.
    FileDescriptor fd = openRegular(path, O_RDONLY);
    if (!fd.isOpen())
        return false;
    // Another holder's lock is our form of "open elsewhere without sharing"; ours ends at close.
    return !lockedElsewhere(fd.get());
}

std::string ProfileValueFromText(std::string_view text, std::string_view section, std::string_view key,
                                 size_t bufferSize)
{
    return ProfileEntryFromText(text, section, key, bufferSize).value_or(std::string());
}

std::optional<std::string> ProfileEntryFromText(std::string_view text, std::string_view section, std::string_view key,
                                                size_t bufferSize)
{
    if (section.empty() || key.empty())
        return std::nullopt;
    bool inSection = false;
    std::optional<std::string> found;
    walkProfile(
        text,
        [&](std::string_view name) {
            if (inSection)
                return true;  // the first section of that name ended without the key
            inSection = sameName(name, section);
            return false;
        },
        [&](std::string_view name, std::string_view rest) {
            if (!inSection || !sameName(name, key))
                return false;
            found = finishedValue(rest, bufferSize);
            return true;
        });
    return found;
}

namespace {
std::string lowerName(std::string_view name)
{
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}
}  // namespace

ProfileText::ProfileText(std::string_view text, size_t bufferSize)
{
    std::map<std::string, std::string, std::less<>> *current = nullptr;
    walkProfile(
        text,
        [&](std::string_view name) {
            // Only the first section of a name is read; a later one of that name is skipped.
            const auto [it, added] = sections_.try_emplace(lowerName(name));
            current = added ? &it->second : nullptr;
            return false;
        },
        [&](std::string_view name, std::string_view rest) {
            if (current && !name.empty())
                current->try_emplace(lowerName(name), finishedValue(rest, bufferSize));
            return false;
        });
}

std::optional<std::string> ProfileText::entry(std::string_view section, std::string_view key) const
{
    if (section.empty() || key.empty())
        return std::nullopt;
    const auto s = sections_.find(lowerName(section));
    if (s == sections_.end())
        return std::nullopt;
    const auto k = s->second.find(lowerName(key));
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

std::optional<std::string> ReadProfileText(const std::string &path)
{
    return readProfileText(path);
}

std::string GetProfileString(const std::string &path, std::string_view section, std::string_view key, size_t bufferSize)
{
    const std::optional<std::string> text = readProfileText(path);
    return text ? ProfileValueFromText(*text, section, key, bufferSize) : std::string();
}

std::string ProfileLineValue(std::string_view value)
{
    std::string line = oneLineValue(value);
    std::replace(line.begin(), line.end(), '\0', ' ');
    const bool blankAtEnd = !line.empty() && (kBlanks.find(line.front()) != std::string_view::npos ||
                                              kBlanks.find(line.back()) != std::string_view::npos);
    if (blankAtEnd || unquoted(line).size() != line.size())
        return '"' + line + '"';
    return line;
}

std::string DataCommandFileImage(const DataCommands &commands)
{
    std::string image;
    if (commands.byteOrderMark)
        image.append(kByteOrderMark);
    size_t index = 0;
    for (DataCommandPage page : kPages) {
        image.append("[").append(DataCommandSection(page)).append("]").append(kLineEnd);
        for (int row = 1; row <= kDataCommandRows; ++row, ++index) {
            // A line break inside a value would end its line early, and what follows it would be
            // read back as lines of their own: a section or key the user never saved.
            image.append(DataCommandKey(row)).append("=").append(oneLineValue(commands.values[index]));
            if (index + 1 < commands.values.size())
                image.append(kLineEnd);
        }
    }
    return image;
}

FileWriteResult WriteDataCommandFile(const std::string &path, const DataCommands &commands)
{
    return WriteProfileFile(path, DataCommandFileImage(commands));
}

FileWriteResult WriteProfileFile(const std::string &path, std::string_view image)
{
    // O_NONBLOCK: a pipe without a reader fails to open instead of hanging the caller.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    struct stat st {};
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0)
        return {FileWriteResult::NotOpened, errno};
    // Truncate only once the lock is ours, so a holder that refuses sharing keeps its contents.
    if (S_ISREG(st.st_mode) && lockedElsewhere(fd.get()))
        return {FileWriteResult::NotOpened, EWOULDBLOCK};
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0)
        return {FileWriteResult::NotOpened, errno};
    if (!writeAll(fd.get(), image))
        return {FileWriteResult::Failed, errno};
    if (!fd.close())
        return {FileWriteResult::Failed, errno};
    return {FileWriteResult::Written, 0};
}

bool StartsWithByteOrderMark(const std::string &path)
{
    FileDescriptor fd = openRegular(path, O_RDONLY);
    char head[3] = {};
    ssize_t n = -1;
    while (fd.isOpen() && (n = ::read(fd.get(), head, sizeof head)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == kByteOrderMark;
}

DataCommands ReadDataCommandFile(const std::string &path)
{
    DataCommands commands;
    if (!DataCommandFileUsable(path))
        return commands;
    const std::string text = readProfileText(path).value_or(std::string());
    commands.byteOrderMark = std::string_view(text).starts_with(kByteOrderMark);
    size_t index = 0;
    for (DataCommandPage page : kPages)
        for (int row = 1; row <= kDataCommandRows; ++row)
            commands.values[index++] = ProfileValueFromText(text, DataCommandSection(page), DataCommandKey(row));
    return commands;
}
