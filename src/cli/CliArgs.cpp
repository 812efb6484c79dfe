/*
 * Turns argv into a flat list of name/value pairs plus positional words, and that list into typed
 * settings. ParseArgs checks only the shape of the line against the table of known options;
 * ReadCommonOptions then looks the shared ones up by name and checks the code page and the
 * duration. In both, an empty optional means success and a filled one is the message to show. The
 * number parsers work the other way round: there an empty optional means the text was refused.
 */
#include "cli/CliArgs.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "codec/TextCodec.h"

const char kCommonHelp[] = "Common options:\n"
                           "  --hex              show data as hexadecimal bytes (\"%02X \" per byte)\n"
                           "  --code-page NAME   code page of the bytes on the wire and in files (default GBK)\n"
                           "  --duration S       end after S seconds (fractions allowed)\n"
                           "  --quiet            print nothing on standard output (the summary still goes to stderr)\n"
                           "  --json             one JSON object per line instead of the display lines\n"
                           "  --help             this text\n"
                           "Exit status: 0 done, 1 runtime failure, 2 bad usage. SIGINT and SIGTERM end the run\n"
                           "cleanly with the RX/TX summary on standard error.\n";

bool ParsedArgs::has(std::string_view name) const
{
    // A flag is stored with an empty value, so presence is judged by the pair itself and not by
    // its value.
    for (const auto &[key, value] : options)
        if (key == name)
            return true;
    return false;
}

std::optional<std::string> ParsedArgs::value(std::string_view name) const
{
    std::optional<std::string> last;
    for (const auto &[key, value] : options)
        if (key == name)
            last = value;
    return last;
}

std::optional<std::string> ParseArgs(int argc, char **argv, int first, std::span<const KnownOption> known,
                                     ParsedArgs &out)
{
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A bare "--" has two characters, so it lands here too and has to be caught before it
        // counts as a positional. So do "-" and single-dash words such as "-5".
        if (optionsEnded || word.size() < 3 || word.substr(0, 2) != "--") {
            if (word == "--") {
                optionsEnded = true;
                continue;
            }
            out.positionals.emplace_back(word);
            continue;
        }
        std::string_view name = word.substr(2);
        std::optional<std::string> inlineValue;
        // Only the first '=' splits, so "--send=a=b" gives the value "a=b". "--send=" gives an
        // empty value, which is still a value and does not take the next word.
        if (const size_t eq = name.find('='); eq != std::string_view::npos) {
            inlineValue = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const KnownOption *option = nullptr;
        // The last matching entry wins, so in a list built from several tables a later table
        // overrides an earlier one.
        for (const KnownOption &s : known)
            if (s.name == name)
                option = &s;
        if (!option)
            return "unknown option --" + std::string(name);
        if (!option->takesValue) {
            if (inlineValue)
                return "option --" + std::string(name) + " takes no value";
            out.options.emplace_back(std::string(name), std::string());
            continue;
        }
        if (!inlineValue) {
            const int words = option->twoWords ? 2 : 1;
            // With argc 5 and the option at i = 4, 4 + 1 >= 5 reports the missing value before
            // argv is read past its end. A following word is taken as it stands, so "--send
            // --quiet" sends the text "--quiet".
            if (i + words >= argc)
                return "option --" + std::string(name) + (words == 2 ? " needs two values" : " needs a value");
            inlineValue = std::string(argv[++i]);
            // Joined with one blank, the two words read the same as the inline form --name="src
            // 80".
            if (words == 2)
                *inlineValue += std::string(" ") + argv[++i];
        }
        out.options.emplace_back(std::string(name), std::move(*inlineValue));
    }
    return std::nullopt;
}

std::optional<long long> ParseInteger(std::string_view text, long long min, long long max)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so the ptr check is what refuses
    // "80x". It accepts a minus sign, so a negative number is held back by `min`; a number too
    // large for long long shows in ec.
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> ParseSeconds(std::string_view text)
{
    // strtod would skip a leading blank and accept a sign, so these are refused before it runs.
    // The copy below gives it the terminating zero that a string_view does not promise.
    if (text.empty() || text.size() > 32 || text.front() == '-' || text.front() == '+' || text.front() == ' ')
        return std::nullopt;
    const std::string copy(text);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod also reads "inf" and "nan", hence isfinite. The end check refuses a tail, as in "5s".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0 || value > 366.0 * 86400)
        return std::nullopt;
    return value;
}

std::optional<std::string> ReadCommonOptions(const ParsedArgs &args, CommonOptions &out)
{
    out.hex = args.has("hex");
    out.quiet = args.has("quiet");
    out.json = args.has("json");
    out.help = args.has("help");
    if (out.quiet && out.json)
        return "--quiet and --json exclude each other";
    if (const auto page = args.value("code-page")) {
        // The codec is built only to test the name. These checks run before the caller looks at
        // `help`, so --help beside a bad code page still ends as a usage error.
        if (page->empty() || !TextCodec(*page).isValid())
            return "unknown code page: " + *page;
        out.codePage = *page;
    }
    if (const auto duration = args.value("duration")) {
        out.duration = ParseSeconds(*duration);
        if (!out.duration)
            return "--duration needs a number of seconds above 0: " + *duration;
    }
    return std::nullopt;
}
