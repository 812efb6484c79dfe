// norvale-cli's command line: what is refused as bad usage (exit 2, nothing run, the reason on
// standard error) and each sub-command's help.
#include <ostream>
#include <gtest/gtest.h>

#include "cli/CliProcess.h"

namespace {

// Tests the command line from outside: each row starts the program as its own process and looks at
// the exit status, standard output and standard error. Bad usage must exit with 2, explain itself
// on standard error and leave standard output empty, while help and version requests must exit
// with 0 and do the reverse. The bad usage and help tests take their rows from the tables
// instantiated below them, and the version test loops over its own list. Messages are matched as
// parts of the output, but the version line is matched whole.
struct UsageCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char *name;
    // The words after the program name, beginning with the command. NoCommand passes none at all.
    std::vector<std::string> args;
    const char *message;  // part of what standard error says
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const UsageCase &row, std::ostream *os)
{
    *os << row.name;
}

// googletest finds PrintTo by argument-dependent lookup, so the overload has to stay in the same
// namespace as the row type.
class CliBadUsage : public testing::TestWithParam<UsageCase> {};

struct HelpCase {
    const char *name;
    const char *command;
    const char *helpWord;  // --help or -h
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const HelpCase &row, std::ostream *os)
{
    *os << row.name;
}

class CliHelp : public testing::TestWithParam<HelpCase> {};

}  // namespace

TEST_P(CliBadUsage, ExitsWithTwoAndSaysWhy)
{
    CliProcess cli(GetParam().args);
    EXPECT_EQ(cli.WaitExit(), 2);
    // Matching a part lets a row pin as much as it needs: "--port needs a value" also proves that
    // -p is reported under its long name, while "--max" only proves that the right option is
    // blamed.
    EXPECT_NE(cli.err().find(GetParam().message), std::string::npos) << cli.err();
    EXPECT_NE(cli.err().find("--help"), std::string::npos) << cli.err();
    EXPECT_EQ(cli.out(), "");
}

// Several rows sit just past a limit or separate two similar errors. Port 65536 is one above the
// largest 16-bit port. "4F1" has three digits and fails on its length, whereas "0x41" has an even
// four characters and fails on the x. The long bad row is 400 valid digits plus "G0", so its
// length of 402 is even and the error must come from the 401st character. In "--port-rule 80
// --count 1" the message ends at 80, and after "src" the following --count is not taken as the
// port. The Chinese messages are compared as bytes, so this source must keep the encoding the
// program prints.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadUsage,
    testing::Values(
        UsageCase{"NoCommand", {}, "a command is needed"},
        UsageCase{"UnknownCommand", {"serve"}, "unknown command: serve"},
        UsageCase{"UnknownOption", {"tcp-server", "--colour"}, "unknown option --colour"},
        UsageCase{"MissingValue", {"tcp-server", "--port"}, "needs a value"},
        UsageCase{"ValueOnAFlag", {"udp-server", "--echo=yes"}, "takes no value"},
        UsageCase{"UnknownShortOption", {"udp-server", "-x"}, "unknown option -x"},
        UsageCase{"MissingShortValue", {"tcp-server", "-p"}, "--port needs a value"},
        UsageCase{"OptionGivenTwice", {"tcp-server", "--port", "6800", "-p", "6801"}, "--port given twice"},
        UsageCase{"FlagGivenTwice", {"udp-server", "-q", "--quiet"}, "--quiet given twice"},
        UsageCase{"PortRuleLeavesTheNextOptionAlone",
                  {"capture", "--port-rule", "80", "--count", "1"},
                  "--port-rule needs src N or dst N: 80"},
        UsageCase{"PortRuleSideThenAnOption", {"capture", "--port-rule", "src", "--count", "1"}, "needs two values"},
        UsageCase{"PortNotANumber", {"tcp-server", "--port", "x80"}, "请填写所有参数并检查侦听端口: --port x80"},
        UsageCase{"PortTooLarge", {"udp-server", "--port", "65536"}, "请填写所有参数并检查侦听端口"},
        UsageCase{"EmptyHost", {"tcp-server", "--host", ""}, "请填写所有参数并检查侦听端口"},
        UsageCase{"TwoReplies", {"tcp-server", "--echo", "--reply", "x"}, "exclude each other"},
        UsageCase{"OddHexReply", {"tcp-server", "--reply-hex", "4F1"}, "输入格式不符合要求!"},
        UsageCase{"BadHexDigit", {"udp-server", "--reply-hex", "0x41"}, "输入的16进制格式错误!"},
        UsageCase{"MaxZero", {"udp-server", "--max", "0"}, "--max"},
        UsageCase{"ClientWithoutProtocol", {"client", "127.0.0.1", "6800"}, "--tcp"},
        UsageCase{"ClientWithoutPort", {"client", "--tcp", "127.0.0.1"}, "输入参数不全!"},
        UsageCase{"ClientEmptyHost", {"client", "--udp", "", "7000"}, "not a host name or address"},
        UsageCase{"ClientPortTooLarge", {"client", "--udp", "127.0.0.1", "65536"}, "not a port"},
        // Hex rows have no length bound here; a long one is still checked to its last digit.
        UsageCase{"LongHexRowOddLength",
                  {"client", "--udp", "127.0.0.1", "7000", "--send-hex", std::string(301, 'A')},
                  "输入格式不符合要求!"},
        UsageCase{"LongHexRowBadDigit",
                  {"client", "--udp", "127.0.0.1", "7000", "--send-hex", std::string(400, 'A') + "G0"},
                  "输入的16进制格式错误!"},
        UsageCase{
            "UnknownEscape", {"client", "--udp", "127.0.0.1", "7000", "--escapes", "--send", "a\\qb"}, "bad escape"},
        UsageCase{
            "ShortHexEscape", {"client", "--udp", "127.0.0.1", "7000", "--escapes", "--send", "\\x4"}, "bad escape"},
        UsageCase{"SendFileAndRows",
                  {"client", "--udp", "127.0.0.1", "7000", "--send", "x", "--send-file", "-"},
                  "exclude each other"},
        UsageCase{
            "WaitWithoutAnEnd", {"client", "--udp", "127.0.0.1", "7000", "--send", "x", "--wait", "1"}, "--wait needs"},
        UsageCase{"MulticastNotAGroup", {"udp-server", "--multicast", "10.0.0.1"}, "--multicast needs"},
        UsageCase{"IntervalTooShort",
                  {"client", "--tcp", "127.0.0.1", "7000", "--send", "x", "--every", "99"},
                  "发送时间间隔太短!"},
        UsageCase{"CountWithoutRows", {"client", "--tcp", "127.0.0.1", "7000", "--count", "2"}, "--send"},
        UsageCase{"NegativeDuration", {"udp-server", "--duration", "-1"}, "--duration"},
        UsageCase{"UnknownCodePage", {"udp-server", "--code-page", "NO-SUCH-PAGE"}, "unknown code page"},
        UsageCase{"QuietAndJson", {"udp-server", "--quiet", "--json"}, "exclude each other"},
        UsageCase{"UnknownProtocolRule", {"capture", "--protocol", "sctp"}, "--protocol"},
        UsageCase{"PortRuleWithoutPort", {"capture", "--port-rule", "src"}, "needs two values"},
        UsageCase{"PortRuleBadSide", {"capture", "--port-rule", "up", "80"}, "--port-rule"},
        UsageCase{"IpRuleBadAddress", {"capture", "--ip-rule", "dst", "1.2.3"}, "--ip-rule"},
        UsageCase{"SerialWithoutDevice", {"serial", "--baud", "9600"}, "输入参数不全!"},
        UsageCase{"SerialDeviceAsWord", {"serial", "/dev/ttyS0"}, "输入参数不全!"},
        UsageCase{"SerialBaudZero", {"serial", "--device", "/dev/ttyS0", "--baud", "0"}, "--baud"},
        UsageCase{"SerialBaudTooHigh", {"serial", "--device", "/dev/ttyS0", "--baud", "4000001"}, "--baud"},
        UsageCase{"SerialBaudNotANumber", {"serial", "--device", "/dev/ttyS0", "--baud", "fast"}, "--baud"},
        UsageCase{"SerialNineBits", {"serial", "--device", "/dev/ttyS0", "--bits", "9"}, "--bits"},
        UsageCase{"SerialUnknownParity", {"serial", "--device", "/dev/ttyS0", "--parity", "E"}, "--parity"},
        UsageCase{"SerialThreeStopBits", {"serial", "--device", "/dev/ttyS0", "--stop", "3"}, "--stop"},
        UsageCase{"SerialUnknownFlow", {"serial", "--device", "/dev/ttyS0", "--flow", "hw"}, "--flow"},
        UsageCase{"SerialIntervalTooShort",
                  {"serial", "--device", "/dev/ttyS0", "--send", "x", "--every", "99"},
                  "发送时间间隔太短!"},
        UsageCase{"SerialTwoReplies",
                  {"serial", "--device", "/dev/ttyS0", "--echo", "--reply-hex", "41"},
                  "exclude each other"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(CliHelp, EachCommandDescribesItselfAndTheCommonOptions)
{
    // The help word follows the command directly, with nothing that the command otherwise
    // requires. "client --help" has no protocol, host or port and must still succeed.
    CliProcess cli({GetParam().command, GetParam().helpWord});
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_NE(cli.out().find(std::string("Usage: norvale-cli ") + GetParam().command), std::string::npos) << cli.out();
    EXPECT_NE(cli.out().find("--code-page NAME"), std::string::npos);
    EXPECT_NE(cli.out().find("Exit status: 0 done, 1 runtime failure, 2 bad usage"), std::string::npos);
    EXPECT_EQ(cli.err(), "");
}

// --version is answered wherever it stands, before anything else on the line is judged.
TEST(CliVersion, AnsweredAnywhereOnTheLine)
{
    // The last three lines would be usage errors without the version option: client lacks its host
    // and port, capture has an unknown option, and tcp-server gives --port twice. They prove that
    // the version request wins over errors standing before it.
    const std::vector<std::vector<std::string>> lines = {
        {"--version"},
        {"-V"},
        {"client", "--tcp", "--version"},
        {"capture", "--no-such-option", "-V"},
        {"tcp-server", "--port", "1", "--port", "2", "--version"},
    };
    for (const std::vector<std::string> &args : lines) {
        CliProcess cli(args);
        // The first word differs in each list, so it is enough to tell which line failed.
        EXPECT_EQ(cli.WaitExit(), 0) << args.front();
        // The whole output is compared, line break included, so a change of the version text has
        // to be made here too.
        EXPECT_EQ(cli.out(), "norvale-cli (Norvale V3.03)\n") << args.front();
        EXPECT_EQ(cli.err(), "") << args.front();
    }
}

// Each command is tried with one spelling of the help option, and both spellings occur in the
// table. A new command needs a row of its own to be covered.
INSTANTIATE_TEST_SUITE_P(Commands, CliHelp,
                         testing::Values(HelpCase{"TcpServer", "tcp-server", "--help"},
                                         HelpCase{"UdpServer", "udp-server", "-h"},
                                         HelpCase{"Client", "client", "--help"}, HelpCase{"Capture", "capture", "-h"},
                                         HelpCase{"Serial", "serial", "--help"}),
                         [](const auto &info) { return std::string(info.param.name); });
