// The command line of norvale-cli, read with glibc's getopt_long: --name, --name VALUE,
// --name=VALUE, a unique abbreviation of a long name, short options (-p 80, -p80, -qv),
// positional words in any place, and "--" to end the options. Parsing only: each sub-command
// says which options it knows and checks their values itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/SessionTable.h"

// Exit codes of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;  // a runtime failure: bind, connect, capture set-up
inline constexpr int kExitUsage = 2;    // the command line is wrong

struct KnownOption {
    const char *name;  // without the leading "--"
    bool takesValue = false;
    // "--port-rule src 80": a value of just "src" or "dst" takes the next word too, so the two
    // make one value, "src 80". A next word that is an option is never taken.
    bool twoWords = false;
    char shortName = 0;       // "-p" for --port; 0 for none
    bool repeatable = false;  // given twice is otherwise a usage error
};

struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options;  // in command-line order
    std::vector<std::string> positionals;

    bool has(std::string_view name) const;
    // The last value given for the option, or none.
    std::optional<std::string> value(std::string_view name) const;
};

// Parses argv[first..argc). An unknown option, a missing value, a value given to a flag or an
// option given twice gives the message to show.
std::optional<std::string> ParseArgs(int argc, char **argv, int first, std::span<const KnownOption> known,
                                     ParsedArgs &out);

// The options every sub-command takes.
struct CommonOptions {
    bool hex = false;                // data as "%02X " per byte
    std::string codePage = "GBK";    // the code page of the bytes on the wire and in files
    std::optional<double> duration;  // seconds, then the run ends
    std::optional<double> idle;      // seconds without traffic, then the run ends
    std::string outputPath;          // --output: the lines go to this file, appended
    std::string name;                // --name: who writes the JSON events (default host:pid)
    bool quiet = false;              // nothing on standard output
    bool json = false;               // one JSON object per line
    bool verbose = false;            // the log events on standard error as well
    bool showSent = false;           // what goes out as lines of its own ("sent" in JSON)
    std::optional<TimeFormat> time;  // data lines begin with their time in this form
    bool help = false;
};

inline constexpr KnownOption kCommonOptions[] = {
    {"hex", false},
    {"code-page", true},
    {"duration", true},
    {"idle", true},
    {"output", true, false, 'o'},
    {"name", true},
    {"quiet", false, false, 'q'},
    {"json", false},
    {"verbose", false, false, 'v'},
    {"show-sent", false},
    {"time", false},
    {"time-format", true},
    {"help", false, false, 'h'},
    {"version", false, false, 'V'},
};

// Whether --version (or -V) stands among argv[first..) before any "--": it is answered wherever
// it stands, whatever else the line holds.
bool AsksForVersion(int argc, char **argv, int first);

// Reads the common options out of `args`; a bad value gives the message to show.
std::optional<std::string> ReadCommonOptions(const ParsedArgs &args, CommonOptions &out);

// A whole decimal number in [min, max]; none for anything else (signs, blanks, overflow).
std::optional<long long> ParseInteger(std::string_view text, long long min, long long max);
// A decimal number of seconds, fractions allowed, above 0 and at most a year.
std::optional<double> ParseSeconds(std::string_view text);

// The help text shared by every sub-command's --help.
extern const char kCommonHelp[];
// What --version prints.
extern const char kVersionText[];
