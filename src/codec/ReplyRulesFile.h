// replyrules.ini, the reply rules of the three traffic pages, next to datacmd.ini and in its
// style: read with the same profile rules (ProfileText), written whole, code-page bytes, CR LF.
//
//   [TCP]                 one section per page: TCP, UDP, CLIENT
//   count=2               its rules are the sections TCP.1 .. TCP.count
//   otherwise=reply       or "none": what no rule matches gets no reply
//   [TCP.1]
//   match=contains        exact, prefix, contains, regex
//   over=text             or hex
//   pattern=PING
//   reply=PONG\r\n
//   replyhex=0
//   checksum=none         crc16-modbus, crc32, ... (ChecksumName)
//   order=be              or le
//   from=0                the check covers the reply from this byte
//   delay=0               milliseconds
//
// A missing key takes its default; an unknown value takes the default too, so a file written by
// a later version still loads. Files are opened for one call only; any thread may call.
#pragma once

#include "codec/DataCommandFile.h"
#include "codec/ReplyRules.h"
#include "codec/TextCodec.h"

#include <array>
#include <string>
#include <string_view>

struct ReplyRulesFile {
    std::array<ReplyRuleTable, 3> pages;  // in DataCommandPage order
    ReplyRuleTable &page(DataCommandPage p) { return pages[size_t(p)]; }
    const ReplyRuleTable &page(DataCommandPage p) const { return pages[size_t(p)]; }
};

inline constexpr char kReplyRulesFileName[] = "replyrules.ini";
// directory + "/replyrules.ini".
std::string ReplyRulesPath(const std::string &directory);

// From the file's text (code-page bytes, decoded with the codec).
ReplyRulesFile ReplyRulesFromText(std::string_view text, const TextCodec &codec);
std::string ReplyRulesImage(const ReplyRulesFile &file, const TextCodec &codec);

// Empty tables for a missing or unreadable file.
ReplyRulesFile ReadReplyRulesFile(const std::string &path, const TextCodec &codec);
FileWriteResult WriteReplyRulesFile(const std::string &path, const ReplyRulesFile &file, const TextCodec &codec);
