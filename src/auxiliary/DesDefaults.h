// The product's built-in values for the web panes: the web host, the cipher key, the cipher's
// substitution tables and the two stored addresses. The product settings start from these and
// may replace them; nothing here is written back.
#pragma once

#include <string>
#include <string_view>

#include "auxiliary/CDesCipher.h"

std::string_view DefaultDesKey();
// The standard's eight S-boxes in the combined S-box and P form that CDesCipher takes.
const DesSBoxes &StandardDesSBoxes();

std::string_view DefaultWebHost();
int DefaultWebPort();
std::string_view DefaultAdvertPath();
std::string_view DefaultNewsPath();

// "http://" host ":" port path.
std::string WebPageAddress(std::string_view host, int port, std::string_view path);
std::string DefaultAdvertAddress();
std::string DefaultNewsAddress();

// The default addresses with their terminating zero byte, padded with zeros to seven blocks
// and enciphered with the default key and the standard tables: 112 letters each.
std::string_view DefaultAdvertEnciphered();
std::string_view DefaultNewsEnciphered();
