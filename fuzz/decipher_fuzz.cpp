// Arbitrary bytes as the enciphered text of a web pane address (a product setting that a user
// may edit by hand). Decipher must never read past the text and must keep its promises about
// the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auxiliary/CDesCipher.h"
#include "auxiliary/DesDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const CDesCipher cipher(DefaultDesKey(), StandardDesSBoxes());
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    std::string out;
    const bool ok = cipher.Decipher(text, out);

    const bool wellFormed =
        !text.empty() && text.size() % 16 == 0 && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == text.npos;
    if (!wellFormed && (ok || !out.empty()))
        std::abort();  // a malformed text writes nothing
    if (out.size() > text.size() / 2 || out.find('\0') != std::string::npos)
        std::abort();  // never more bytes than letter pairs, never the terminator itself
    if (wellFormed && !ok && out.size() != text.size() / 2)
        std::abort();  // without a zero byte every block is kept

    // The selection a pane makes is Decipher, a comparison and the plausibility rule: it must
    // agree, and never hand a pane anything but a plausible address or a blank.
    const std::string chosen = SelectPaneAddress(cipher, "http://127.0.0.1:8000/", std::string(text));
    if (!chosen.empty() && !PlausiblePaneAddress(chosen))
        std::abort();
    // A text longer than any plausible address needs is refused without deciphering.
    const bool tooLong = text.size() > 2 * (kMaxPaneAddressBytes + 1) + CDesCipher::kLettersPerBlock;
    const std::string expected = !tooLong && PlausiblePaneAddress(out) ? out : std::string();
    if (chosen != expected && out != "http://127.0.0.1:8000/")
        std::abort();
    return 0;
}
