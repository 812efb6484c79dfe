// Finding a byte string inside a message, for the reply rules' "contains" kind, which is tried on
// every message a page receives.
#pragma once

#include <string_view>

// Whether `needle` occurs in `haystack` (an empty needle occurs everywhere). Where the processor
// has AVX2, 32 places at a time are tried on the needle's first and last bytes and only those
// that agree are compared in full; a message that makes many places agree (a hostile peer's
// "EEEE...") is handed to memmem, whose time is linear, once the comparisons pass a bound that
// grows with the message. Elsewhere memmem does it all.
bool ContainsBytes(std::string_view haystack, std::string_view needle);

// The same answer by memmem alone: the reference the vector scan is held to.
bool ContainsBytesPlain(std::string_view haystack, std::string_view needle);
