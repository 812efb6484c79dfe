/*
 * Checks reply rules from their table form to the answer for a message, and their storage in a
 * profile-style text file. A ReplyRuleTable is compiled once with a text codec, here GBK; the
 * compiled rules then match message bytes and return the index, reply bytes and delay of the first
 * rule that fits. A table with a bad rule yields errors and no compiled rules, so the tests check
 * the pointer before matching. The file tests write and read the tables of the pages, and compare
 * two readers of the same profile text.
 */
#include "codec/ReplyRules.h"
#include "codec/ReplyRulesFile.h"
#include "res/FramingStrings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Sets the matching side and a text reply. Checksum, delay and replyHex keep their defaults, which
// tests change on the result where they need to.
ReplyRule rule(MatchKind kind, bool hex, std::string pattern, std::string reply)
{
    ReplyRule r;
    r.kind = kind;
    r.matchHex = hex;
    r.pattern = std::move(pattern);
    r.reply = std::move(reply);
    return r;
}

// For tables expected to compile. errors.front() is evaluated just when the expectation fails,
// which is when the list has an entry. After a failure the pointer may be null, so callers assert
// on it before they match.
std::shared_ptr<const CompiledRules> compiled(const ReplyRuleTable &table)
{
    CompiledRulesResult result = CompileReplyRules(table, TextCodec("GBK"));
    EXPECT_TRUE(result.errors.empty()) << result.errors.front().reason;
    return result.rules;
}

struct MatchCase {
    const char *name;
    ReplyRule rule;
    std::string message;  // GBK bytes
    bool matches;
};

void PrintTo(const MatchCase &c, std::ostream *os)
{
    *os << c.name;
}

class MatchKinds : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchKinds, MatchOrNot)
{
    const MatchCase &c = GetParam();
    // A table of this single rule, so whether there is an answer depends on nothing else.
    const auto rules = compiled({{c.rule}});
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->Match(c.message).has_value(), c.matches);
}

// An eight-byte Modbus read request whose last two bytes are its CRC, low byte first.
const std::string kModbusRead = "\x01\x03\x00\x00\x00\x0A\xC5\xCD"s;

// Patterns are written in the source's own encoding and messages as GBK bytes, so the Chinese rows
// pass just when the code page is applied. A hex regex runs over text such as "01 03 00 ", where
// "^10 3" finds nothing although the digits 1, 0 and 3 do follow each other inside the bytes. A
// hex pattern of 30 means the byte 0x30, which is the character 0, while the text pattern 30 needs
// two characters.
INSTANTIATE_TEST_SUITE_P(
    Rules, MatchKinds,
    testing::Values(
        MatchCase{"ExactText", rule(MatchKind::Exact, false, "PING", ""), "PING", true},
        MatchCase{"ExactIsWhole", rule(MatchKind::Exact, false, "PING", ""), "PING\r\n", false},
        MatchCase{"ExactWithEscapes", rule(MatchKind::Exact, false, "PING\\r\\n", ""), "PING\r\n", true},
        MatchCase{"PrefixText", rule(MatchKind::Prefix, false, "AT+", ""), "AT+CSQ\r\n", true},
        MatchCase{"PrefixNotInside", rule(MatchKind::Prefix, false, "CSQ", ""), "AT+CSQ", false},
        MatchCase{"ContainsChinese", rule(MatchKind::Contains, false, "温度", ""),
                  "\xB5\xB1\xC7\xB0\xCE\xC2\xB6\xC8=25", true},  // 当前温度=25
        MatchCase{"ContainsIsCaseExact", rule(MatchKind::Contains, false, "ping", ""), "PING", false},
        MatchCase{"ExactHex", rule(MatchKind::Exact, true, "01 03 00 00 00 0a c5 cd", ""), kModbusRead, true},
        MatchCase{"PrefixHex", rule(MatchKind::Prefix, true, "0103", ""), kModbusRead, true},
        MatchCase{"HexIsBytesNotText", rule(MatchKind::Contains, true, "30", ""), "0", true},
        MatchCase{"TextIsNotHex", rule(MatchKind::Contains, false, "30", ""), "0", false},
        MatchCase{"RegexText", rule(MatchKind::Regex, false, "^温度=(\\d+)$", ""), "\xCE\xC2\xB6\xC8=25", true},
        MatchCase{"RegexTextAnchored", rule(MatchKind::Regex, false, "^温度=\\d+$", ""), "x\xCE\xC2\xB6\xC8=25", false},
        MatchCase{"RegexSearchesAnywhere", rule(MatchKind::Regex, false, "E[0-9]{2}", ""), "status E42 ok", true},
        // Over the hex form as the display shows it, in any case.
        MatchCase{"RegexHex", rule(MatchKind::Regex, true, "^01 0[34] .. .. 00 0a", ""), kModbusRead, true},
        MatchCase{"RegexHexByteAligned", rule(MatchKind::Regex, true, "^10 3", ""), kModbusRead, false},
        MatchCase{"RegexEmptyMatchesAll", rule(MatchKind::Regex, false, "", ""), "anything", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReplyRules, FirstMatchAnswersWithItsBytes)
{
    ReplyRule modbus = rule(MatchKind::Prefix, true, "01 03", "01 03 02 00 2A");
    modbus.replyHex = true;
    modbus.checksum = {ChecksumKind::Crc16Modbus, ByteOrder::Little};
    ReplyRule slow = rule(MatchKind::Contains, false, "PING", "PONG\\r\\n");
    slow.delayMs = 250;
    // Table order decides. "xPINGx" contains both PING and PI, and rule 1 answers because it comes
    // before rule 2; "PI" alone gets past rule 1 and reaches rule 2.
    const auto rules = compiled({{modbus, slow, rule(MatchKind::Contains, false, "PI", "second")}});
    ASSERT_TRUE(rules);
    const std::optional<RuleAnswer> a = rules->Match(kModbusRead);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rule, 0u);
    // The reply is the five bytes of the rule with the checksum added behind them, so the stored
    // reply text never holds the CRC itself.
    EXPECT_EQ(a->bytes, AppendChecksum({ChecksumKind::Crc16Modbus, ByteOrder::Little}, "\x01\x03\x02\x00\x2A"s));
    const std::optional<RuleAnswer> b = rules->Match("xPINGx");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->rule, 1u);
    EXPECT_EQ(b->bytes, "PONG\r\n");
    EXPECT_EQ(b->delayMs, 250);
    EXPECT_EQ(rules->Match("PI")->rule, 2u);
    EXPECT_FALSE(rules->Match("nothing"));
}

// The first rule in the table's order answers, whatever the kinds and forms of the rules before
// and after it, for ASCII messages (the text read in place) and GBK ones (the text decoded).
TEST(ReplyRules, OrderHoldsAcrossKindsAndForms)
{
    // Each reply is the rule's own index as text, so the loop below can tell that the bytes belong
    // to the rule reported.
    const auto rules =
        compiled({{rule(MatchKind::Regex, false, "^温度=9", "0"), rule(MatchKind::Contains, true, "0D 0A", "1"),
                   rule(MatchKind::Prefix, false, "AT", "2"), rule(MatchKind::Regex, true, "^41 54", "3"),
                   rule(MatchKind::Exact, false, "AT", "4"), rule(MatchKind::Regex, false, "OK$", "5"),
                   rule(MatchKind::Contains, false, "OK", "6"), rule(MatchKind::Regex, true, "c8 3d", "7"),
                   rule(MatchKind::Exact, true, "FF", "8")}});
    ASSERT_TRUE(rules);
    // Several messages fit more than one rule. The first also fits the CR LF rule 1 and the hex
    // rule 7, yet must give 0. "AT" lacks CR LF, so it passes rule 1 and stops at the prefix rule
    // 2, though rules 3 and 4 fit it too.
    const struct {
        std::string message;
        std::optional<size_t> rule;
    } cases[] = {
        {"\xCE\xC2\xB6\xC8=9\r\n", 0},  // 温度=9 CR LF: the regex before the CR LF rule
        {"AT\r\n", 1},
        {"AT", 2},  // not the hex regex nor the exact rule after it
        {"xOK", 5},
        {"OKx", 6},
        {"\xCE\xC2\xB6\xC8OK", 5},  // 温度OK: the regex over the decoded text
        {"\xCE\xC2\xB6\xC8=8", 7},  // 温度=8: over the hex, in any case
        {"\xFF", 8},
        {"\xFF\xFF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<RuleAnswer> a = rules->Match(c.message);
        // The ternary turns the answer into an optional index, so "no rule" and "rule 0" stay
        // distinct in the comparison.
        EXPECT_EQ(a ? std::optional<size_t>(a->rule) : std::nullopt, c.rule) << testing::PrintToString(c.message);
        if (a) {
            EXPECT_EQ(a->bytes, std::to_string(a->rule));
        }
    }
}

// The shortcuts (a start-anchored expression judged on the message's first bytes, the vector
// scan for "contains") must answer as plain matching does: the same message, the same rules,
// the same answer. Expressions of every shape the anchoring reading must get right (a | outside
// parentheses, a quantified ^, multi-line, classes holding ] and |, \Q, $ and \b) over both
// forms, and messages from an alphabet their literals are made of, at lengths across the
// eight-byte head the ranges are taken on.
TEST(ReplyRules, ShortcutsAnswerAsPlainMatching)
{
    // In "^7E|03" the ^ belongs to the first branch alone, so 03 may stand anywhere and the
    // message's start cannot settle the answer; "^?03" makes the anchor optional with the same
    // effect. In "^[]|]|03" the first | is inside a class and the second is a real branch.
    // "^.{27}0A" asks for the tenth byte, as nine bytes take 27 characters of hex text, which lies
    // past the eight-byte head. The last literal is 34 bytes long.
    const std::vector<ReplyRule> rules = {
        rule(MatchKind::Regex, true, "^01 0[34] .. .. 00 0a", ""),
        rule(MatchKind::Regex, true, "^7e 01", ""),
        rule(MatchKind::Regex, true, "^7E|03", ""),
        rule(MatchKind::Regex, true, "^?03", ""),
        rule(MatchKind::Regex, true, "(?m)^03", ""),
        rule(MatchKind::Regex, true, "^(01|7E) 03", ""),
        rule(MatchKind::Regex, true, "^01 03 $", ""),
        rule(MatchKind::Regex, true, "^\\b01\\b", ""),
        rule(MatchKind::Regex, true, "^.. 03", ""),
        rule(MatchKind::Regex, true, "^(?:01 )?03", ""),
        rule(MatchKind::Regex, true, "^[]|]|03", ""),
        rule(MatchKind::Regex, true, "^[[:xdigit:]]{2} 4.", ""),
        rule(MatchKind::Regex, true, "^\\Q(\\E|03", ""),
        rule(MatchKind::Regex, true, "^(01 ){2,}", ""),
        rule(MatchKind::Regex, true, "^.{27}0A", ""),
        rule(MatchKind::Regex, true, "^$", ""),
        rule(MatchKind::Regex, true, "^", ""),
        rule(MatchKind::Regex, true, "^(?:7E|C)", ""),
        rule(MatchKind::Regex, true, "^FF FF FF FF FF FF FF FF FF", ""),
        rule(MatchKind::Regex, false, "^AT\\+C[A-Z]{2}0=", ""),
        rule(MatchKind::Regex, false, "^AT|0=", ""),
        rule(MatchKind::Regex, false, "^温度=\\d", ""),
        rule(MatchKind::Regex, false, "^[A-Z+]+$", ""),
        rule(MatchKind::Regex, false, "^(?i)at", ""),
        rule(MatchKind::Regex, false, "^.{9}=1", ""),
        rule(MatchKind::Contains, false, "AT+C", ""),
        rule(MatchKind::Contains, false, "T", ""),
        rule(MatchKind::Contains, false, "0=1", ""),
        rule(MatchKind::Contains, true, "0A C5", ""),
        rule(MatchKind::Contains, false, "AT+CSQ0=1AT+CSQ0=1AT+CSQ0=1AT+CSQ0", ""),
    };
    // Hand-picked messages for cases that random pieces would rarely build: nine FF bytes against
    // eight for the nine-byte pattern, and the long literal placed one byte in, behind an x.
    std::vector<std::string> messages = {"",
                                         "\x01"s,
                                         "\x01\x03"s,
                                         kModbusRead,
                                         "\x7E\x03"s,
                                         "\x7E\x01\x02"s,
                                         "\x03\x01"s,
                                         "AT+CSQ0=1",
                                         "at+csq0=1",
                                         "\xCE\xC2\xB6\xC8=25",
                                         "|",
                                         std::string(9, '\xFF'),
                                         std::string(8, '\xFF'),
                                         "AT+CSQ=1\r\n",
                                         "xAT+CSQ0=1AT+CSQ0=1AT+CSQ0=1AT+CSQ0=1"};
    // Pieces of the patterns above, strung at random: a fixed seed, so a failure repeats.
    const std::string pieces[] = {"\x01"s, "\x03"s, "\x7E"s, "\x0A"s,     "\xC5"s,     "\xFF"s, "AT", "+C",
                                  "SQ",    "0=",    "1",     "\xCE\xC2"s, "\xB6\xC8"s, "|",     " ",  "\x00"s};
    unsigned seed = 32;
    // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform with a
    // 32-bit unsigned. The shift drops the low bits, which repeat after short periods in a
    // generator of this kind.
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 3000; ++i) {
        std::string m;
        // From 0 to 23 pieces of one or two bytes, so a message has at most 46 bytes and may be
        // empty.
        for (unsigned n = next() % 24; n > 0; --n)
            m += pieces[next() % std::size(pieces)];
        messages.push_back(std::move(m));
    }
    const TextCodec gbk("GBK");
    auto compile = [&](const ReplyRuleTable &table, RuleMatching matching) {
        CompiledRulesResult result = CompileReplyRules(table, gbk, matching);
        EXPECT_TRUE(result.errors.empty()) << result.errors.front().reason;
        return result.rules;
    };
    const auto answer = [](const std::shared_ptr<const CompiledRules> &table, std::string_view message) {
        const std::optional<RuleAnswer> a = table->Match(message);
        return a ? std::optional<size_t>(a->rule) : std::nullopt;
    };
    // Each rule is tried alone first, because in a shared table an earlier match would hide a
    // wrong answer further down. The comparison over the full table afterwards covers the order
    // between rules.
    for (const ReplyRule &r : rules) {
        const auto fast = compile({{r}}, RuleMatching::Shortcuts), plain = compile({{r}}, RuleMatching::Plain);
        ASSERT_TRUE(fast && plain);
        // Counts the messages the rule matches. Without it, a pair of matchers that both refused
        // everything would agree and pass.
        size_t matched = 0;
        for (const std::string &m : messages) {
            ASSERT_EQ(answer(fast, m), answer(plain, m)) << r.pattern << " on " << testing::PrintToString(m);
            matched += answer(plain, m).has_value();
        }
        EXPECT_GT(matched, 0u) << r.pattern << ": the messages never try its matching side";
    }
    const auto fast = compile({rules}, RuleMatching::Shortcuts), plain = compile({rules}, RuleMatching::Plain);
    for (const std::string &m : messages)
        EXPECT_EQ(answer(fast, m), answer(plain, m)) << testing::PrintToString(m);
}

TEST(ReplyRules, TextRepliesGoThroughTheCodePage)
{
    // The escape \x21 becomes an exclamation mark and the three characters become six GBK bytes.
    // The true behind the rule list sets noReplyOtherwise.
    const auto rules = compiled({{rule(MatchKind::Exact, false, "hi", "服务器\\x21")}, true});
    ASSERT_TRUE(rules);
    EXPECT_TRUE(rules->noReplyOtherwise());
    EXPECT_EQ(rules->Match("hi")->bytes, "\xB7\xFE\xCE\xF1\xC6\xF7!");
}

// (a+)+$ against many a's and no end: a backtracking engine tries exponentially many ways.
TEST(ReplyRules, HostileMessageAnswersInBoundedTime)
{
    // Neither rule can match: the text ends in x, so a run of a never reaches the end, and there
    // is no y anywhere. A failed match is the costly case, since a backtracking engine has to try
    // each way of splitting the run.
    const auto rules =
        compiled({{rule(MatchKind::Regex, false, "(a+)+$", "x"), rule(MatchKind::Regex, false, "(x+x+)+y", "y")}});
    ASSERT_TRUE(rules);
    const std::string message = std::string(64 * 1024, 'a') + "!" + std::string(64 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rules->Match(message));
    // The limit is far above what a linear scan of 131073 bytes needs, so a slow machine still
    // passes while exponential work does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ReplyRules, RefusesBadRulesWithTheirReasons)
{
    ReplyRule badDelay = rule(MatchKind::Exact, false, "a", "");
    // One past the largest delay, the smallest value that must be refused.
    badDelay.delayMs = kMaxRuleDelayMs + 1;
    ReplyRule badReplyHex = rule(MatchKind::Exact, false, "a", "0G");
    badReplyHex.replyHex = true;
    // Seven bad rules and a good one at index 7. In order they are an unclosed parenthesis, an odd
    // count of hex digits, an empty contains pattern, an unknown escape, a delay too long, a bad
    // digit in a hex reply and a repetition too large for the regex engine.
    const ReplyRuleTable table{{rule(MatchKind::Regex, false, "(ab", ""), rule(MatchKind::Exact, true, "01 0", ""),
                                rule(MatchKind::Contains, false, "", ""), rule(MatchKind::Exact, false, "ok", "x\\y"),
                                badDelay, badReplyHex, rule(MatchKind::Regex, false, "((a{1000}){1000}){1000}", ""),
                                rule(MatchKind::Exact, false, "fine", "fine")}};
    const CompiledRulesResult result = CompileReplyRules(table, TextCodec("GBK"));
    // One bad rule is enough to get no compiled table, even though the last rule is fine.
    EXPECT_FALSE(result.rules);
    std::vector<size_t> refused;
    for (const RuleError &e : result.errors)
        refused.push_back(e.rule);
    // Each bad rule is reported once and in table order; compiling does not stop at the first
    // error.
    EXPECT_EQ(refused, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
    ASSERT_FALSE(result.errors.empty());
    EXPECT_NE(result.errors[0].reason.find("missing )"), std::string::npos) << result.errors[0].reason;
    // rfind with position 0 tests the start of the string, so the reason has to open with the
    // first six bytes of the table text; the engine's own words come after it.
    EXPECT_EQ(result.errors[0].reason.rfind(std::string(str::kRuleBadRegex).substr(0, 6), 0), 0u);
}

ReplyRulesFile sampleFile()
{
    ReplyRulesFile file;
    ReplyRule modbus = rule(MatchKind::Prefix, true, "01 03", "01 03 02 00 2A");
    modbus.replyHex = true;
    modbus.checksum = {ChecksumKind::Crc16Modbus, ByteOrder::Little, 0};
    // Outer blanks and quotes are what a profile reader strips from a value, so both have to be
    // protected when written for this rule to come back unchanged.
    ReplyRule spaced = rule(MatchKind::Exact, false, "  padded  ", "\"quoted\"");
    spaced.delayMs = 1500;
    spaced.checksum = {ChecksumKind::Crc32, ByteOrder::Big, 3};
    file.page(DataCommandPage::Tcp).rules = {modbus, spaced,
                                             rule(MatchKind::Regex, false, "^温度=(\\d+)\\s*$", "收到\\r\\n")};
    file.page(DataCommandPage::Udp).noReplyOtherwise = true;
    // The equals sign and brackets could be taken for a key or a section header, and the single
    // quotes for quoting.
    file.page(DataCommandPage::Udp).rules = {rule(MatchKind::Contains, false, "a=b [c]", "'x'")};
    return file;
}

void expectSameRules(const ReplyRulesFile &a, const ReplyRulesFile &b)
{
    for (size_t p = 0; p < a.pages.size(); ++p) {
        const ReplyRuleTable &x = a.pages[p], &y = b.pages[p];
        EXPECT_EQ(x.noReplyOtherwise, y.noReplyOtherwise);
        // Asserted because the loop below indexes both lists with one counter; a difference in
        // length ends the comparison here.
        ASSERT_EQ(x.rules.size(), y.rules.size());
        for (size_t i = 0; i < x.rules.size(); ++i) {
            const ReplyRule &r = x.rules[i], &s = y.rules[i];
            EXPECT_EQ(r.kind, s.kind);
            EXPECT_EQ(r.matchHex, s.matchHex);
            EXPECT_EQ(r.pattern, s.pattern);
            EXPECT_EQ(r.replyHex, s.replyHex);
            EXPECT_EQ(r.reply, s.reply);
            EXPECT_EQ(r.checksum.kind, s.checksum.kind);
            EXPECT_EQ(r.checksum.order, s.checksum.order);
            EXPECT_EQ(r.checksum.offset, s.checksum.offset);
            EXPECT_EQ(r.delayMs, s.delayMs);
        }
    }
}

TEST(ReplyRulesFile, RoundTripsThroughTheFile)
{
    const TextCodec gbk("GBK");
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nv32-rules-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = ReplyRulesPath(dir.string());
    const ReplyRulesFile file = sampleFile();
    ASSERT_TRUE(WriteReplyRulesFile(path, file, gbk));
    expectSameRules(ReadReplyRulesFile(path, gbk), file);
    const std::string image = ReplyRulesImage(file, gbk);
    EXPECT_TRUE(image.starts_with("[TCP]\r\ncount=3\r\notherwise=reply\r\n[TCP.1]\r\nmatch=prefix\r\n")) << image;
    EXPECT_NE(image.find("\xCE\xC2\xB6\xC8"), std::string::npos);  // code-page bytes, as datacmd.ini
    std::filesystem::remove_all(dir);
}

TEST(ReplyRulesFile, ReadsAsTheProfileReaderDoes)
{
    // Hand-written: names in any case, blanks, a later duplicate section, missing keys and
    // unknown values taking their defaults, a count beyond the sections that exist.
    const std::string text =
        "\xEF\xBB\xBF[tcp]  ; the server\r\n COUNT = 2\r\n[Tcp.1]\r\nmatch=exact\r\npattern= 'PING' \r\n"
        "reply=PONG\r\ndelay=abc\r\nchecksum=crc16-modbus\r\n[TCP.1]\r\npattern=later\r\n[udp]\r\ncount=999999\r\n";
    // The first [Tcp.1] wins over the later [TCP.1], so the pattern stays PING, without its blanks
    // and quotes. A delay of abc reads as 0. TCP's count of 2 with no second section gives a
    // second rule made of defaults, while UDP's count of 999999 without any rule section gives an
    // empty list.
    const ReplyRulesFile file = ReplyRulesFromText(text, TextCodec("GBK"));
    const ReplyRuleTable &tcp = file.page(DataCommandPage::Tcp);
    ASSERT_EQ(tcp.rules.size(), 2u);
    EXPECT_EQ(tcp.rules[0].kind, MatchKind::Exact);
    EXPECT_EQ(tcp.rules[0].pattern, "PING");
    EXPECT_EQ(tcp.rules[0].delayMs, 0);
    EXPECT_EQ(tcp.rules[0].checksum.order, ByteOrder::Little);  // Modbus's own order when none is named
    EXPECT_EQ(tcp.rules[1].kind, MatchKind::Contains);
    EXPECT_TRUE(tcp.rules[1].pattern.empty());
    EXPECT_TRUE(file.page(DataCommandPage::Udp).rules.empty());
    EXPECT_TRUE(file.page(DataCommandPage::Client).rules.empty());
}

TEST(ProfileText, AnswersAsTheKeyByKeyReader)
{
    // Awkward input on purpose: keys and sections repeated in another case, a key before the first
    // section, a header without its closing bracket, an empty section name, a zero byte inside a
    // value, and lines with no key or no equals sign.
    const std::vector<std::string> texts = {
        "[A]\r\nk=1\r\nk=2\r\n[b]\r\nK = \"3\" \r\n[a]\r\nk=4\r\nj=5\r\n",
        "\xEF\xBB\xBF k=0\r\n[A] tail\nk= x \n[B\nj=6\n[]\nk=7\n[C]\nk=v\0w\n"s,
        "[A]\r\n=empty\r\nk\r\nk==\r\n[B]\r\n[A]\r\nj=1\r\n",
    };
    for (const std::string &text : texts) {
        // Built once for a text and then asked 30 times, while ProfileEntryFromText is given the
        // whole text on each call. Both must agree, including on sections and keys that are not
        // there.
        const ProfileText profile(text, 4);
        for (const char *section : {"A", "a", "B", "C", "", "Z"})
            for (const char *key : {"k", "K", "j", "", "x"})
                EXPECT_EQ(profile.entry(section, key), ProfileEntryFromText(text, section, key, 4))
                    << section << "/" << key << " in " << text;
    }
}

}  // namespace
