#include "cli/DisplayText.h"

#include "cli/CliOutput.h"
#include "codec/GbkTable.h"

#include <array>

namespace {

// AppendDisplayForm's mark of each ASCII byte.
constexpr std::array<DecodeStep, 128> MakeAsciiForms()
{
    std::array<DecodeStep, 128> forms{};
    for (size_t c = 0; c < forms.size(); ++c) {
        DecodeStep &form = forms[c];
        if (c == '\r' || c == '\n')
            form = {1, 3, {'\xE2', '\x86', '\xB5', '\0'}};  // U+21B5
        else if (c == '\t')
            form = {1, 1, {' ', '\0', '\0', '\0'}};
        else if (c < 0x20 || c == 0x7F)
            form = {1, 2, {'\xC2', '\xB7', '\0', '\0'}};  // U+00B7
        else
            form = {1, 1, {char(c), '\0', '\0', '\0'}};
    }
    return forms;
}

constexpr std::array<DecodeStep, 128> kAsciiForms = MakeAsciiForms();

}  // namespace

void AppendDisplayText(std::string &out, const TextCodec &codec, std::string_view bytes)
{
    const GbkTable *table = codec.gbkTable();
    if (!table) {
        AppendDisplayForm(out, codec.decode(bytes));
        return;
    }
    // The marks fall on the same bytes as in the decoded text: the table's characters have no
    // ASCII byte in them. "\r\n" is one mark.
    static const GbkWalk display(*table, kAsciiForms, true);
    const size_t start = out.size();
    out.resize(start + GbkTable::Room(bytes.size()));
    out.resize(size_t(display.Write(bytes, out.data() + start) - out.data()));
}
