// norvale-cli merge: the JSON lines of many instances (each file one instance's --json output,
// or several instances' lines in one file) read back into one summary: the instances, each
// one's counts and run time, the totals, and the first and last event. A line that is not a
// JSON object is counted and named, never skipped in silence.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliArgs.h"
#include "cli/CliOutput.h"
#include "cli/Commands.h"
#include "net/SystemError.h"

namespace {

constexpr char kCommand[] = "merge";
// Caps only the list of places kept in memory and printed; the count itself goes on past it.
constexpr size_t kNamedInvalidLines = 20;  // the first ones are named; all are counted

const char kHelp[] = "Usage: norvale-cli merge FILE...\n"
                     "Reads the --json output of norvale-cli instances (- for standard input) and prints one\n"
                     "summary: the instances (by their \"name\"), each one's events, bytes received in data\n"
                     "events, RX/TX and packets of its summary events and its run time; the totals; the first\n"
                     "and the last event. Lines that are not JSON objects are counted and the first named.\n"
                     "Exit status: 0 every line read, 1 a line did not parse or a file could not be read,\n"
                     "2 bad usage.\n";

// The members of one flat JSON object, as text (strings unescaped only as far as needed here:
// the values compared and summed are plain). False for anything that is not one whole object.
class FlatJson {
public:
    // One pass from the left with at_ as the cursor. Members are copied out of the line, so the
    // view need not outlive the call. Starting afresh each time lets one object serve every line,
    // but after a false return members_ may still hold what was read before the failure, so the
    // getters mean something only after true.
    bool Parse(std::string_view line)
    {
        text_ = line;
        at_ = 0;
        members_.clear();
        skipBlanks();
        if (!take('{'))
            return false;
        skipBlanks();
        if (take('}'))
            return atEnd();
        for (;;) {
            std::string key, value;
            skipBlanks();
            if (!string(key))
                return false;
            skipBlanks();
            if (!take(':'))
                return false;
            skipBlanks();
            if (!this->value(value))
                return false;
            // A repeated key keeps its last value.
            members_[key] = std::move(value);
            skipBlanks();
            // After a comma the loop demands another key, so {"a":1,} fails when string() meets
            // the closing brace.
            if (take(','))
                continue;
            return take('}') && atEnd();
        }
    }
    // A missing key and an empty string value both come back as "", and RunMerge rejects either
    // for "time" and "event".
    std::string get(const std::string &key) const
    {
        const auto it = members_.find(key);
        return it == members_.end() ? std::string() : it->second;
    }
    // Text without a leading number, including a missing key or null, gives 0, so it adds nothing
    // to a sum; "12.7" gives 12.
    long long number(const std::string &key) const { return std::atoll(get(key).c_str()); }
    double real(const std::string &key) const { return std::atof(get(key).c_str()); }

private:
    bool atEnd()
    {
        skipBlanks();
        return at_ == text_.size();
    }
    // '\r' counts as a blank because std::getline strips only '\n', and lines ending in "\r\n"
    // must still pass atEnd().
    void skipBlanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Appends to `out`, so callers pass it empty. False when the closing quote is missing, a raw
    // control byte appears or an escape is malformed.
    bool string(std::string &out)
    {
        if (!take('"'))
            return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return true;
            // Without the cast, bytes of 0x80 and up would be negative where char is signed, and
            // UTF-8 text would be refused here.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char e = text_[at_++];
            if (e == 'u') {
                // at_ already stands past the 'u', so the four hex digits must fit in what is left
                // of the line.
                if (at_ + 4 > text_.size())
                    return false;
                for (int i = 0; i < 4; ++i)
                    if (!std::isxdigit(static_cast<unsigned char>(text_[at_ + size_t(i)])))
                        return false;
                at_ += 4;
                out.push_back('?');  // not compared or summed: its place is enough
            } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
                // The character after the backslash is kept as it is: \" gives a quote, \n gives
                // the letter n.
                out.push_back(e);
            } else {
                return false;
            }
        }
        return false;
    }
    // Takes a string, one of the three words or a number. A nested object or array matches none of
    // them and leaves `digits` at 0, so the whole line is refused.
    bool value(std::string &out)
    {
        if (at_ < text_.size() && text_[at_] == '"')
            return string(out);
        for (const char *word : {"true", "false", "null"}) {
            // Only the prefix is compared; for "trueish" Parse then finds 'i' where a comma or
            // brace must stand and returns false.
            if (text_.substr(at_).starts_with(word)) {
                at_ += std::string_view(word).size();
                out = word;
                return true;
            }
        }
        const size_t start = at_;
        take('-');
        // Counts every character taken after the sign, not digits alone. Being above 0 is what
        // makes out.back() valid below, and it refuses a lone "-". The last character must be a
        // digit, so "5." and "1e" fail.
        size_t digits = 0;
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' || text_[at_] == 'e' ||
                text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
            ++at_;
            ++digits;
        }
        out = std::string(text_.substr(start, at_ - start));
        return digits > 0 && std::isdigit(static_cast<unsigned char>(out.back()));
    }

    std::string_view text_;
    size_t at_ = 0;
    std::map<std::string, std::string> members_;
};

struct Instance {
    long long events = 0, dataEvents = 0, dataBytes = 0;
    long long rx = 0, tx = 0, packets = 0, summaries = 0;
    double seconds = 0;
    // Compared as text, so they order correctly only while all times share one fixed-width layout.
    std::string first, last;  // event times
};

struct Event {
    std::string time, name, kind;
};

}  // namespace

int RunMerge(int argc, char **argv, int first)
{
    std::vector<std::string> files;
    for (int i = first; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--help" || word == "-h") {
            std::fputs(kHelp, stdout);
            return kExitDone;
        }
        // A lone "-" has size 1 and passes as a file name; testing the size first also keeps
        // front() off an empty argument.
        if (word.size() > 1 && word.front() == '-')
            return UsageError(kCommand, "unknown option " + std::string(word));
        files.emplace_back(word);
    }
    if (files.empty())
        return UsageError(kCommand, "merge needs at least one FILE (- for standard input)");

    // Keyed by name across all files: lines with the same name add up wherever they were read, and
    // lines without one share the entry "". The map's order is the order of the printout.
    std::map<std::string, Instance> instances;
    Event firstEvent, lastEvent;
    long long lines = 0, invalid = 0;
    std::vector<std::string> invalidNamed;
    bool unreadable = false;
    FlatJson json;
    for (const std::string &file : files) {
        std::ifstream stream;
        if (file != "-") {
            stream.open(file, std::ios::binary);
            if (!stream) {
                PrintError(file + ": " + SystemErrorText(errno));
                // The remaining files are still read and summed; only the exit status remembers
                // this.
                unreadable = true;
                continue;
            }
        }
        std::istream &in = file == "-" ? std::cin : stream;
        std::string line;
        // `number` restarts with each file to name a line's place, while `lines` runs across all
        // of them.
        for (long long number = 1; std::getline(in, line); ++number) {
            ++lines;
            // Parse must come first, since the getters rely on its success. An empty line, or an
            // object lacking a time or event, also counts as invalid.
            if (!json.Parse(line) || json.get("time").empty() || json.get("event").empty()) {
                if (++invalid <= (long long)kNamedInvalidLines)
                    invalidNamed.push_back(file + ":" + std::to_string(number));
                continue;
            }
            const Event event{json.get("time"), json.get("name"), json.get("event")};
            Instance &instance = instances[event.name];
            ++instance.events;
            if (instance.first.empty() || event.time < instance.first)
                instance.first = event.time;
            // Needs no test for empty as `first` does: any time is greater than "".
            if (event.time > instance.last)
                instance.last = event.time;
            if (event.kind == "data") {
                ++instance.dataEvents;
                instance.dataBytes += json.number("bytes");
            } else if (event.kind == "summary") {
                ++instance.summaries;
                instance.rx += json.number("rx");
                instance.tx += json.number("tx");
                instance.packets += json.number("packets");
                instance.seconds += json.real("seconds");
            }
            if (firstEvent.time.empty() || event.time < firstEvent.time)
                firstEvent = event;
            // With >= against the < above, equal times give the first event to the one read first
            // and the last event to the one read last.
            if (event.time >= lastEvent.time)
                lastEvent = event;
        }
    }

    // Only the sums are filled; the total line prints no seconds or times.
    Instance total;
    std::printf("instances: %zu\n", instances.size());
    for (const auto &[name, i] : instances) {
        // RX, TX, packets and seconds come from summary events alone, so the closing note tells
        // zeros for want of a summary from measured ones.
        std::printf(
            "%s\tevents %lld\tdata %lld\tbytes %lld\tRX %lld\tTX %lld\tpackets %lld\tseconds %.3f\t%s .. %s%s\n",
            name.c_str(), i.events, i.dataEvents, i.dataBytes, i.rx, i.tx, i.packets, i.seconds, i.first.c_str(),
            i.last.c_str(), i.summaries ? "" : "\t(no summary event)");
        total.events += i.events;
        total.dataEvents += i.dataEvents;
        total.dataBytes += i.dataBytes;
        total.rx += i.rx;
        total.tx += i.tx;
        total.packets += i.packets;
    }
    std::printf("total\tevents %lld\tdata %lld\tbytes %lld\tRX %lld\tTX %lld\tpackets %lld\n", total.events,
                total.dataEvents, total.dataBytes, total.rx, total.tx, total.packets);
    // Empty only when no line was accepted, and then lastEvent is empty too.
    if (!firstEvent.time.empty()) {
        std::printf("first event: %s %s %s\n", firstEvent.time.c_str(), firstEvent.name.c_str(),
                    firstEvent.kind.c_str());
        std::printf("last event: %s %s %s\n", lastEvent.time.c_str(), lastEvent.name.c_str(), lastEvent.kind.c_str());
    }
    std::printf("lines: %lld\tinvalid: %lld\n", lines, invalid);
    for (const std::string &where : invalidNamed)
        std::printf("invalid line: %s\n", where.c_str());
    // With 25 invalid lines, 20 are named and this prints 5.
    if (invalid > (long long)invalidNamed.size())
        std::printf("invalid lines not named: %lld\n", invalid - (long long)invalidNamed.size());
    std::fflush(stdout);
    return invalid || unreadable ? kExitFailure : kExitDone;
}
