/*
 * Keeps serial settings in a small text file of sections with key=value lines. Each call reads the
 * whole file afresh into an ordered list of sections; nothing is cached between calls. `Find` and
 * `LastDevice` look up one section, while `Remember` replaces the device's section and the `last`
 * section in the list and writes everything back, so the sections of other devices survive a save.
 */
#include "pages/SerialSettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "codec/DataCommandFile.h"
#include "net/WriteAll.h"

namespace {
constexpr char kLastSection[] = "last";

using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

std::string trimmed(std::string_view text)
{
    // For " a b\t" the first kept character is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters
    // remain: "a b". Text of blanks alone returns early, as there is no position to count from.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// The sections in file order, each with its key lines in order; lines of any other shape are
// dropped by a save.
std::vector<Section> readSections(const std::string &text)
{
    std::vector<Section> sections;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(std::string_view(text).substr(at, end - at));
        // Steps past the newline. After a last line without one this lies beyond the text, which
        // ends the loop.
        at = end + 1;
        // More than two characters, so "[]" does not open a section with an empty name.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}});
        } else if (const size_t eq = line.find('='); eq != std::string::npos && !sections.empty()) {
            // Splits at the first '=', so a value may hold more of them: "a=b=c" gives key "a" and
            // value "b=c". Key lines before the first section have no owner and are left out.
            sections.back().second.push_back({trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))});
        }
    }
    return sections;
}

std::vector<Section> loadSections(const std::string &path)
{
    // A file that yields no text counts as one without sections, so a first save starts from an
    // empty list.
    const std::optional<std::string> text = ReadProfileText(path);
    return text ? readSections(*text) : std::vector<Section>{};
}

const Section *findSection(const std::vector<Section> &sections, const std::string &name)
{
    // The first of several sections with one name wins, here as in `setSection`. The pointer leads
    // into the caller's vector and holds only while that vector lives unchanged.
    for (const Section &section : sections)
        if (section.first == name)
            return &section;
    return nullptr;
}

std::string valueOf(const Section &section, const char *key)
{
    for (const auto &[k, v] : section.second)
        if (k == key)
            return v;
    // A missing key and an empty value look the same to the callers, which then keep their
    // defaults.
    return {};
}

int intValue(const std::string &text, int fallback)
{
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "8" gives 8, while "8x" stops at the 'x' and gives the
    // fallback, as empty text does.
    return text.empty() || *end != '\0' ? fallback : int(value);
}

void setSection(std::vector<Section> &sections, Section section)
{
    for (Section &existing : sections)
        if (existing.first == section.first) {
            // Replaced in place, keys and all, so the section keeps its position in the file and
            // no old key remains.
            existing = std::move(section);
            return;
        }
    sections.push_back(std::move(section));
}

std::string image(const std::vector<Section> &sections)
{
    std::string text;
    for (const auto &[name, keys] : sections) {
        text += "[" + name + "]\n";
        for (const auto &[key, value] : keys)
            text += key + "=" + value + "\n";
    }
    return text;
}

int makeParent(const std::string &path)
{
    // Works from the top down by recursion: for "/a/b/serial.conf" with only "/a" present, the
    // call for "/a/b" finds its parent and then makes "/a/b". A path without a directory part, or
    // directly under the root, needs nothing made.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    const std::string dir = path.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return 0;
    if (const int error = makeParent(dir); error != 0)
        return error;
    // EEXIST counts as success, since another process may have made the directory after the
    // `stat`.
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}
}  // namespace

std::string SerialSettingsFile::DefaultPath()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME is treated like an unset one. Without HOME either, the path is
    // relative to the working directory.
    std::string base = config && *config ? config : std::string(home ? home : ".") + "/.config";
    return base + "/norvale/serial.conf";
}

std::optional<SerialDeviceSettings> SerialSettingsFile::Find(const std::string &device) const
{
    const std::vector<Section> sections = loadSections(path_);
    const Section *section = findSection(sections, device);
    if (!section)
        return std::nullopt;
    // Starts from the defaults, and each key that is present and parses overrides its own field.
    SerialDeviceSettings settings;
    SerialSettings &line = settings.line;
    if (const auto baud = ParseSerialBaud(valueOf(*section, "baud")))
        line.baud = *baud;
    line.dataBits = intValue(valueOf(*section, "bits"), line.dataBits);
    line.stopBits = intValue(valueOf(*section, "stop"), line.stopBits);
    if (const auto parity = ParseSerialParity(valueOf(*section, "parity")))
        line.parity = *parity;
    if (const auto flow = ParseSerialFlow(valueOf(*section, "flow")))
        line.flow = *flow;
    // Values can each parse and still not fit together; then the whole line goes back to its
    // defaults, while the two switches below are read regardless.
    if (!SerialSettingsValid(line))
        line = SerialSettings{};
    // On unless the file says 0; a missing or unreadable value counts as 1.
    settings.dtr = intValue(valueOf(*section, "dtr"), 1) != 0;
    settings.rts = intValue(valueOf(*section, "rts"), 1) != 0;
    return settings;
}

std::string SerialSettingsFile::LastDevice() const
{
    const std::vector<Section> sections = loadSections(path_);
    const Section *last = findSection(sections, kLastSection);
    return last ? valueOf(*last, "device") : std::string();
}

int SerialSettingsFile::Remember(const std::string &device, const SerialDeviceSettings &settings) const
{
    // A device path is one line and has no brackets of its own to end the section line early.
    if (device.empty() || device.find_first_of("[]\r\n") != std::string::npos || device == kLastSection)
        return EINVAL;
    // Read again just before the change, so the save builds on what the file holds now.
    std::vector<Section> sections = loadSections(path_);
    const SerialSettings &line = settings.line;
    setSection(sections, {device,
                          {{"baud", std::to_string(line.baud)},
                           {"bits", std::to_string(line.dataBits)},
                           {"parity", SerialParityWord(line.parity)},
                           {"stop", std::to_string(line.stopBits)},
                           {"flow", SerialFlowWord(line.flow)},
                           {"dtr", settings.dtr ? "1" : "0"},
                           {"rts", settings.rts ? "1" : "0"}}});
    setSection(sections, {kLastSection, {{"device", device}}});
    if (const int error = makeParent(path_); error != 0)
        return error;
    // In the same directory as the target, because `rename` replaces a file in one step only
    // within one filesystem.
    const std::string temporary = path_ + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, image(sections));
    // A late write error may show only at `close`; an earlier error from the write is kept, being
    // the first cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path_.c_str()) != 0)
        error = errno;
    // After a failure the settings file has not been replaced, and only the temporary one is
    // removed.
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}
