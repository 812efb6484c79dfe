// Arbitrary frames of arbitrary link types through the link-header stripping and the decoder,
// under every rule: nothing may be read past the frame, and what comes out must describe it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/LinkHeader.h"
#include "capture/PacketDecode.h"
#include "capture/PacketRow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    // The first bytes choose the link type, a cut of the length and the rules.
    static constexpr int kLinkTypes[] = {0, 1, 12, 101, 108, 113, 228, 276, 105, -1};
    const int linkType = kLinkTypes[data[0] % (sizeof kLinkTypes / sizeof *kLinkTypes)];
    const uint8_t ruleBits = data[1];
    const size_t cut = data[2];
    // A copy of exactly the frame's length, so that ASan sees any read past it.
    std::vector<uint8_t> frame(data + 4, data + size);
    const size_t length = (data[3] & 1) && cut < frame.size() ? cut : frame.size();
    frame.resize(length);
    frame.shrink_to_fit();

    const std::span<const uint8_t> ip = StripLinkHeader(linkType, frame.data(), frame.size());
    if (!ip.empty() && (ip.data() < frame.data() || ip.data() + ip.size() > frame.data() + frame.size()))
        std::abort();

    FilterSnapshot rules;
    rules.protocol = FilterSnapshot::Protocol(ruleBits % 5);
    rules.address = FilterSnapshot::Address((ruleBits / 5) % 3);
    rules.port = FilterSnapshot::Port((ruleBits / 15) % 3);
    rules.sourcePort = ruleBits;
    rules.sourceAddress = "127.0.0.1";
    DecodedPacket decoded;
    const DecodeResult result = DecodePacket(ip.data(), ip.size(), rules, decoded);
    if (result == DecodeResult::Dropped)
        return 0;
    if (ip.size() < 20 || decoded.headerLength < 0 || decoded.headerLength > 60)
        std::abort();
    if (!decoded.sourcePort.view().empty() &&
        (decoded.headerLength < 20 || size_t(decoded.headerLength) + 4 > ip.size()))
        std::abort();  // ports shown that the packet does not hold
    PacketRow row = MakePacketRow(decoded, ip, "2012-05-07 09:03:04 017");
    std::string line;
    AppendRecordLine(line, row);
    for (int mode = 0; mode < 3; ++mode) {
        const auto part = DetailPart(row.bytes, row.headerLength, mode);
        if (part.data() + part.size() > row.bytes.data() + row.bytes.size())
            std::abort();
    }
    return 0;
}
