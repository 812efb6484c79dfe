// The text of a data line: received bytes decoded from the code page and drawn as the display
// draws them (AppendDisplayForm), or escaped for a JSON string: the one step every text line of
// a receive flood goes through.
#pragma once

#include <string>
#include <string_view>

#include "codec/TextCodec.h"

// AppendDisplayForm(out, codec.decode(bytes)), byte for byte; for GBK in one pass over the bytes
// with no text in between.
void AppendDisplayText(std::string &out, const TextCodec &codec, std::string_view bytes);
// AppendJsonString(out, codec.decode(bytes)), byte for byte; for GBK in one pass. `scratch` holds
// the decoded text where it takes two (kept by the caller so that a line costs no allocation).
void AppendJsonText(std::string &out, std::string &scratch, const TextCodec &codec, std::string_view bytes);
