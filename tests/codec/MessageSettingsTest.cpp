/*
 * Checks that message settings survive being written as text and read back, page by page, and that
 * the command-line forms of framing and checksum options are accepted or refused. The first test
 * fills some pages, makes one image of them and reads each page out of it again. The option tests
 * call the parsers directly, which return an empty optional for text they refuse.
 */
#include "codec/MessageSettings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

TEST(MessageSettings, RoundTripThroughTheFileImagePerPage)
{
    // Indexed by the value of DataCommandPage. Udp keeps its defaults, so the loop below also
    // reads back a page on which nothing was set.
    std::array<MessageSettings, 3> pages;
    MessageSettings &tcp = pages[size_t(DataCommandPage::Tcp)];
    tcp.frame.mode = FrameMode::LengthField;
    tcp.frame.lengthOffset = 4;
    tcp.frame.lengthWidth = 4;
    tcp.frame.lengthOrder = ByteOrder::Little;
    tcp.frame.lengthCountsFrame = true;
    tcp.frame.lengthAdjust = -3;
    tcp.frame.waitMs = 0;
    tcp.frame.maxFrame = 512;
    tcp.receiveCheck = {ChecksumKind::Crc16Modbus, ByteOrder::Little, 1, 2};
    tcp.sendCheck = {ChecksumKind::Crc32, ByteOrder::Big, 3};
    tcp.escapes = true;
    MessageSettings &client = pages[size_t(DataCommandPage::Client)];
    client.frame.mode = FrameMode::Delimiter;
    // The length is given because the constructor would otherwise stop at the zero byte. A
    // delimiter holding zero has to survive the text form.
    client.frame.delimiter = std::string("\x7E\x00", 2);
    client.frame.keepDelimiter = false;
    const std::string image = MessageSettingsImage(pages);
    for (DataCommandPage page : {DataCommandPage::Tcp, DataCommandPage::Udp, DataCommandPage::Client}) {
        const MessageSettings &want = pages[size_t(page)];
        const MessageSettings got = MessageSettingsFromText(image, page);
        EXPECT_EQ(got.frame, want.frame);
        EXPECT_EQ(got.receiveCheck.kind, want.receiveCheck.kind);
        EXPECT_EQ(got.receiveCheck.order, want.receiveCheck.order);
        EXPECT_EQ(got.receiveCheck.offset, want.receiveCheck.offset);
        EXPECT_EQ(got.receiveCheck.trailer, want.receiveCheck.trailer);
        EXPECT_EQ(got.sendCheck.kind, want.sendCheck.kind);
        EXPECT_EQ(got.sendCheck.offset, want.sendCheck.offset);
        EXPECT_EQ(got.escapes, want.escapes);
    }
    // A hand-edited section that cannot frame is one read, one message.
    EXPECT_EQ(MessageSettingsFromText("[TCP]\r\nmode=fixed\r\nfixed=0\r\n", DataCommandPage::Tcp).frame.mode,
              FrameMode::FixedLength);
    // The two bad sections end differently: a width of 3 brings the mode back to PerRead, while
    // fixed=0 above still reads as FixedLength.
    EXPECT_EQ(MessageSettingsFromText("[TCP]\r\nmode=length\r\nlengthwidth=3\r\n", DataCommandPage::Tcp).frame.mode,
              FrameMode::PerRead);
}

struct OptionCase {
    const char *text;
    bool ok;
    // Compared for accepted texts alone, so refused rows leave it out.
    FrameMode mode = FrameMode::PerRead;
};

void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.text;
}

class FrameOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(FrameOptions, ReadOrRefuse)
{
    std::string error;
    const std::optional<FrameSettings> s = ParseFrameOption(GetParam().text, error);
    ASSERT_EQ(s.has_value(), GetParam().ok) << error;
    if (s) {
        EXPECT_EQ(s->mode, GetParam().mode);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// Many refused rows sit one step from an accepted one: read:1 adds a part, fixed:0 and idle:0 use
// zero, and length:1:3 asks for a width of 3.
INSTANTIATE_TEST_SUITE_P(
    Cli, FrameOptions,
    testing::Values(OptionCase{"read", true, FrameMode::PerRead}, OptionCase{"read:1", false},
                    OptionCase{"delimiter:0D0A", true, FrameMode::Delimiter},
                    OptionCase{"delimiter:7E:strip", true, FrameMode::Delimiter}, OptionCase{"delimiter:", false},
                    OptionCase{"delimiter:0D:cut", false}, OptionCase{"fixed:8", true, FrameMode::FixedLength},
                    OptionCase{"fixed:0", false}, OptionCase{"length:4:2", true, FrameMode::LengthField},
                    OptionCase{"length:1:1:le:frame:-2", true, FrameMode::LengthField}, OptionCase{"length:1:3", false},
                    OptionCase{"length:1:2:xx", false}, OptionCase{"idle:20", true, FrameMode::IdleGap},
                    OptionCase{"idle:0", false}, OptionCase{"lines", false}));

TEST(ChecksumOption, NamesAndOrders)
{
    std::string error;
    // Without a suffix Modbus takes its own order, low byte first. The :be in the next line
    // overrides that, and the name is also known in its longer, upper-case spelling.
    EXPECT_EQ(ParseChecksumOption("crc16-modbus", error)->order, ByteOrder::Little);
    EXPECT_EQ(ParseChecksumOption("CRC-16/MODBUS:be", error)->order, ByteOrder::Big);
    EXPECT_EQ(ParseChecksumOption("crc32:le", error)->kind, ChecksumKind::Crc32);
    EXPECT_FALSE(ParseChecksumOption("crc64", error));
    EXPECT_FALSE(ParseChecksumOption("crc8:middle", error));
}

}  // namespace
