// A traffic page's message settings: how its streams are framed, which check its received
// messages carry, which check its sends get, and whether its text rows take escapes. Kept per page
// in framing.ini next to datacmd.ini, in its style:
//
//   [TCP]                     TCP, UDP, CLIENT
//   mode=delimiter            read (the default: one read, one message), delimiter, fixed,
//                             length, idle
//   delimiter=0D 0A           hex digits
//   keep=1
//   fixed=8
//   lengthoffset=4  lengthwidth=2  lengthorder=be  lengthcounts=payload (or frame)  lengthadjust=0
//   gap=20  wait=1000  maxframe=65536
//   check=crc16-modbus  checkorder=le  checkfrom=0  checktrailer=0
//   sendcheck=none  sendcheckorder=be  sendcheckfrom=0
//   escapes=0
//
// Missing keys and values that do not read take the defaults. Any thread may call.
#pragma once

#include "codec/Checksum.h"
#include "codec/DataCommandFile.h"
#include "codec/Framer.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct MessageSettings {
    FrameSettings frame;
    ChecksumSetting receiveCheck;  // None: received messages are not checked
    ChecksumSetting sendCheck;     // None: sends go as typed
    bool escapes = false;

    // Anything beyond the pages' own behaviour (one read, one line; rows as typed).
    bool framesOrChecks() const { return frame.mode != FrameMode::PerRead || receiveCheck.kind != ChecksumKind::None; }
};

inline constexpr char kMessageSettingsFileName[] = "framing.ini";
std::string MessageSettingsPath(const std::string &directory);

// Whether a message handed on by a framer fails the receive check: only a complete message has a
// check to test; the others are marked for what they are.
bool FailsCheck(const ChecksumSetting &check, std::string_view message, FrameMark mark);
// The marks that follow the peer on a message's line (no blank: a copied line starts at the
// data): incomplete, cut, bad length, check error; empty for a good complete message.
std::string MessageMarks(FrameMark mark, bool checkBad);

std::string_view FrameModeName(FrameMode mode);  // "read", "delimiter", "fixed", "length", "idle"
std::optional<FrameMode> FrameModeNamed(std::string_view name);

MessageSettings MessageSettingsFromText(std::string_view text, DataCommandPage page);
std::array<MessageSettings, 3> ReadMessageSettingsFile(const std::string &path);
std::string MessageSettingsImage(const std::array<MessageSettings, 3> &pages);
FileWriteResult WriteMessageSettingsFile(const std::string &path, const std::array<MessageSettings, 3> &pages);

// The command line's forms. --frame MODE[:ARGS]:
//   read | delimiter:HEX[:strip] | fixed:N | length:OFFSET:WIDTH[:be|le[:payload|frame[:ADJUST]]]
//   | idle:MS
// --checksum ALG[:be|le] and --check ALG[:be|le]. Nothing, with the reason in `error`, when the
// text does not read.
std::optional<FrameSettings> ParseFrameOption(std::string_view text, std::string &error);
std::optional<ChecksumSetting> ParseChecksumOption(std::string_view text, std::string &error);
