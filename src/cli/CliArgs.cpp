/*
 * Turns the words of a command line into named options and positional words, then checks and
 * converts their values. ParseArgs collects the words through getopt_long, has and value look them
 * up by name, and ReadCommonOptions builds the shared settings from those lookups. Nothing is
 * printed here: ParseArgs and ReadCommonOptions return a message on failure and nothing on
 * success, while ParseInteger and ParseSeconds return nothing on failure. ParseArgs works through
 * getopt's global variables, so two calls must not run at the same time.
 */
#include "cli/CliArgs.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <vector>

#include "codec/TextCodec.h"

const char kCommonHelp[] =
    "Common options:\n"
    "  --hex              show data as hexadecimal bytes (\"%02X \" per byte)\n"
    "  --code-page NAME   code page of the bytes on the wire and in files (default GBK)\n"
    "  --duration S       end after S seconds (fractions allowed)\n"
    "  --idle S           end after S seconds without traffic (nothing sent or received)\n"
    "  -o, --output FILE  the lines to FILE, created if need be and appended to; each line\n"
    "                     stays whole there however many instances share FILE\n"
    "  --json             one JSON object per line instead of the display lines, the\n"
    "                     summary too (time in UTC, RFC 3339 with microseconds)\n"
    "  --name NAME        the instance's name in every JSON event (default HOST:PID)\n"
    "  -q, --quiet        print nothing on standard output (the summary still goes to stderr)\n"
    "  -v, --verbose      also say the log events (listen, accept, close...) on standard error\n"
    "  --show-sent        also print what is sent, each line marked \"→\" (\"sent\" events in JSON)\n"
    "  --time             begin each data line with its local date and time to the microsecond\n"
    "  --time-format F    absolute, first (seconds since the first line) or previous (since the\n"
    "                     line before); implies --time\n"
    "  -h, --help         this text\n"
    "  -V, --version      the program's version\n"
    "An option given twice is an error, except the rows of a client.\n"
    "Exit status: 0 done, 1 runtime failure, 2 bad usage. SIGINT and SIGTERM end the run\n"
    "cleanly with the RX/TX summary on standard error.\n";

const char kVersionText[] = "norvale-cli (Norvale V3.03)\n";

// True even when the value is empty, which lets a caller tell an option given as "" from one left
// out.
bool ParsedArgs::has(std::string_view name) const
{
    for (const auto &[key, value] : options)
        if (key == name)
            return true;
    return false;
}

std::optional<std::string> ParsedArgs::value(std::string_view name) const
{
    // The scan runs on past a match, so the last one wins. A flag that was given yields an empty
    // string, not an empty optional.
    std::optional<std::string> last;
    for (const auto &[key, value] : options)
        if (key == name)
            last = value;
    return last;
}

namespace {

// getopt_long's value for the long option at `index`: above every character, so a short
// option's letter never collides with it.
constexpr int kLongBase = 256;
// What getopt_long returns for a positional word when the option string begins with '-'.
constexpr int kPositional = 1;

// Messages name an option by its long form, even if its letter was typed.
std::string Dashed(const KnownOption &option)
{
    return std::string("--") + option.name;
}

// The word getopt_long refused, as the user typed it up to any '='.
std::string RefusedWord(char **argv, int index)
{
    // Index 0 is the word standing in for the program's name, so it is not taken as an option.
    // "--colour=red" is reported as "--colour".
    std::string word = index > 0 && argv[index] ? argv[index] : "";
    if (const size_t eq = word.find('='); eq != std::string::npos)
        word.resize(eq);
    return word;
}

}  // namespace

std::optional<std::string> ParseArgs(int argc, char **argv, int first, std::span<const KnownOption> known,
                                     ParsedArgs &out)
{
    std::vector<option> longs;
    std::string shorts = "-:";  // positionals in place (no reordering), ':' for a missing value
    for (size_t i = 0; i < known.size(); ++i) {
        const KnownOption &k = known[i];
        // The code carries the position in known: the entry at index 2 gets 258, and 258 - 256
        // leads back to it.
        longs.push_back({k.name, k.takesValue ? required_argument : no_argument, nullptr, kLongBase + int(i)});
        if (k.shortName) {
            // A letter followed by ':' takes a value, so 'o' with a value adds "o:" and 'q'
            // without one adds "q".
            shorts += k.shortName;
            if (k.takesValue)
                shorts += ':';
        }
    }
    // getopt_long finds the end of the table by this entry of zeros.
    longs.push_back({nullptr, 0, nullptr, 0});
    const auto indexOfShort = [&](int c) -> int {
        for (size_t i = 0; i < known.size(); ++i)
            if (known[i].shortName == c)
                return int(i);
        return -1;
    };

    // getopt_long reads from argv[1]: hand it the words from `first` with the one before as
    // the program's name. optind = 0 starts it afresh.
    char **words = argv + first - 1;
    const int count = argc - first + 1;
    std::vector<int> seen(known.size(), 0);
    optind = 0;
    // Keeps getopt_long from printing its own messages; the returned text takes their place.
    opterr = 0;
    for (int c; (c = getopt_long(count, words, shorts.c_str(), longs.data(), nullptr)) != -1;) {
        if (c == kPositional) {
            out.positionals.emplace_back(optarg);
            continue;
        }
        if (c == '?' || c == ':') {
            // optopt names the option: a long one by its value, a short one by its letter, 0 for
            // a long name that is unknown or ambiguous (then the word before optind is it).
            const int index = optopt >= kLongBase ? optopt - kLongBase : indexOfShort(optopt);
            // Must be tested before index: options without a letter hold shortName 0, so
            // indexOfShort(0) can find one of them and the message would name the wrong option.
            if (optopt == 0)
                return "unknown option " + RefusedWord(words, optind - 1);
            if (index < 0)
                return "unknown option -" + std::string(1, char(optopt));
            const std::string name = Dashed(known[size_t(index)]);
            // ':' stands for a missing value. '?' with a known option means a value was attached
            // to a flag, as in "--json=1".
            return "option " + name + (c == ':' ? " needs a value" : " takes no value");
        }
        const int index = c >= kLongBase ? c - kLongBase : indexOfShort(c);
        if (index < 0)
            return "unknown option -" + std::string(1, char(c));
        const KnownOption &k = known[size_t(index)];
        // The count is raised first, so the second use gives 2 and is refused unless the option is
        // repeatable.
        if (++seen[size_t(index)] > 1 && !k.repeatable)
            return "option " + Dashed(k) + " given twice";
        std::string value = k.takesValue && optarg ? optarg : "";
        // Only a bare side takes another word; "src:80" already holds both parts and passes
        // unchanged.
        if (k.twoWords && (value == "src" || value == "dst")) {
            if (optind >= count || words[optind][0] == '-')
                return "option " + Dashed(k) + " needs two values";
            value += ' ';
            // Moving optind past the word keeps getopt_long from returning it as a positional:
            // "--port-rule src 80" is stored as the single value "src 80".
            value += words[optind++];
        }
        out.options.emplace_back(k.name, std::move(value));
    }
    // After "--" the rest are positional words.
    for (int i = optind; i < count; ++i)
        out.positionals.emplace_back(words[i]);
    return std::nullopt;
}

bool AsksForVersion(int argc, char **argv, int first)
{
    for (int i = first; i < argc; ++i) {
        const std::string_view word = argv[i];
        // After "--" the words are positional, so a later "-V" is not a request for the version.
        if (word == "--")
            return false;
        if (word == "--version" || word == "-V")
            return true;
    }
    return false;
}

std::optional<long long> ParseInteger(std::string_view text, long long min, long long max)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so "80x" leaves ptr short of end.
    // Overflow shows up in ec. It also accepts a leading minus, so negative numbers are kept out
    // by min.
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> ParseSeconds(std::string_view text)
{
    // strtod would skip a leading blank and accept a sign, so these are refused beforehand.
    if (text.empty() || text.size() > 32 || text.front() == '-' || text.front() == '+' || text.front() == ' ')
        return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod also reads "inf" and "nan", hence the isfinite test. The upper bound is 366 days,
    // 31,622,400 seconds.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0 || value > 366.0 * 86400)
        return std::nullopt;
    return value;
}

// Stops at the first bad value, so out may be partly filled when a message comes back.
std::optional<std::string> ReadCommonOptions(const ParsedArgs &args, CommonOptions &out)
{
    out.hex = args.has("hex");
    out.quiet = args.has("quiet");
    out.json = args.has("json");
    out.verbose = args.has("verbose");
    out.help = args.has("help");
    if (out.quiet && out.json)
        return "--quiet and --json exclude each other";
    out.showSent = args.has("show-sent");
    if (args.has("time"))
        out.time = TimeFormat::Absolute;
    if (const auto format = args.value("time-format")) {
        // Comes after --time has set Absolute, so a format given along with --time replaces it. An
        // unknown name gives an empty result and ends in the message.
        out.time = ParseTimeFormat(*format);
        if (!out.time)
            return "--time-format needs absolute, first or previous: " + *format;
    }
    if (const auto page = args.value("code-page")) {
        // The name is tested by building a codec with it, so an unknown page fails here, before
        // the run starts.
        if (page->empty() || !TextCodec(*page).isValid())
            return "unknown code page: " + *page;
        out.codePage = *page;
    }
    if (const auto idle = args.value("idle")) {
        out.idle = ParseSeconds(*idle);
        // An unset idle means no limit, so a value that did not parse must not pass as one;
        // duration below is treated alike.
        if (!out.idle)
            return "--idle needs a number of seconds above 0: " + *idle;
    }
    if (const auto name = args.value("name")) {
        if (name->empty())
            return std::string("--name needs a name");
        out.name = *name;
    }
    if (const auto output = args.value("output")) {
        // An empty outputPath is also the default for an option not given, so an empty name would
        // be ignored without a word.
        if (output->empty())
            return std::string("--output needs a file name");
        out.outputPath = *output;
    }
    if (const auto duration = args.value("duration")) {
        out.duration = ParseSeconds(*duration);
        if (!out.duration)
            return "--duration needs a number of seconds above 0: " + *duration;
    }
    return std::nullopt;
}
