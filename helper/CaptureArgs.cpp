#include "CaptureArgs.h"

#include <cstring>
#include <net/if.h>

namespace {

// Decimal digits only, no sign, no blanks, no leading zero; false when out of range.
bool ParseSnapLength(const std::string &text, int &value)
{
    if (text.empty() || text.size() > 6 || text[0] == '0')
        return false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n < kMinSnapLength || n > kMaxSnapLength)
        return false;
    value = int(n);
    return true;
}

// What an interface name may be: what the kernel accepts (at most IFNAMSIZ-1 bytes, no slash,
// no blank), further limited to printable ASCII so the name can be shown as it is.
bool PlausibleName(const std::string &name)
{
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c <= ' ' || c >= 0x7f || c == '/' || c == ':')
            return false;
    return true;
}

}  // namespace

bool ParseCaptureArgs(int argc, const char *const *argv, const AdapterExists &exists, CaptureArgs &out,
                      std::string &error)
{
    bool haveInterface = false, haveSnap = false, havePromiscuous = false, haveFilter = false;
    CaptureArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--ring") {  // the one option without a value
            if (args.ring) {
                error = option + " given twice";
                return false;
            }
            args.ring = true;
            continue;
        }
        bool *seen = nullptr;
        if (option == "--interface")
            seen = &haveInterface;
        else if (option == "--snaplen")
            seen = &haveSnap;
        else if (option == "--promiscuous")
            seen = &havePromiscuous;
        else if (option == "--filter")
            seen = &haveFilter;
        if (!seen) {
            error = "unknown argument: " + option;
            return false;
        }
        if (*seen) {
            error = option + " given twice";
            return false;
        }
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        *seen = true;
        if (seen == &haveInterface) {
            if (!PlausibleName(value)) {
                error = "not an adapter name: " + value;
                return false;
            }
            args.interface = value;
        } else if (seen == &haveSnap) {
            if (!ParseSnapLength(value, args.snapLength)) {
                error = "--snaplen must be a number from 1 to 262144: " + value;
                return false;
            }
        } else if (seen == &haveFilter) {
            if (value.size() > kMaxFilterBytes) {
                error = "--filter is longer than " + std::to_string(kMaxFilterBytes) + " bytes";
                return false;
            }
            args.filter = value;
        } else {
            if (value != "0" && value != "1") {
                error = "--promiscuous must be 0 or 1: " + value;
                return false;
            }
            args.promiscuous = value == "1";
        }
    }
    if (!haveInterface || !haveSnap || !havePromiscuous) {
        error = std::string("missing ") + (!haveInterface ? "--interface" : !haveSnap ? "--snaplen" : "--promiscuous");
        return false;
    }
    // Looked up last, so that a malformed line is refused without asking the kernel anything.
    if (!exists(args.interface)) {
        error = "no adapter named " + args.interface;
        return false;
    }
    out = std::move(args);
    return true;
}
