// Arbitrary datacmd.ini contents through the profile reader, and arbitrary field texts through a
// save image and back. Input: one byte choosing the reader's buffer size, then the file text.
#include "codec/DataCommandFile.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr DataCommandPage kPages[] = {DataCommandPage::Tcp, DataCommandPage::Udp, DataCommandPage::Client};
constexpr std::string_view kBlanks = " \t\r\v\f";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkValue(const std::string &value, std::string_view text, size_t bufferSize)
{
    check(bufferSize == 0 ? value.empty() : value.size() < bufferSize);
    check(value.find('\0') == std::string::npos);
    check(value.empty() || text.find(value) != std::string_view::npos);
}

void checkReader(std::string_view text, size_t bufferSize)
{
    for (DataCommandPage page : kPages) {
        for (int row = 1; row <= kDataCommandRows; ++row) {
            const std::string value =
                ProfileValueFromText(text, DataCommandSection(page), DataCommandKey(row), bufferSize);
            checkValue(value, text, bufferSize);
        }
    }
    check(ProfileValueFromText(text, "tcp", "DATA1", bufferSize) ==
          ProfileValueFromText(text, "TCP", "data1", bufferSize));
    check(ProfileValueFromText(text, "", "data1", bufferSize).empty());
    check(ProfileValueFromText(text, "TCP", "", bufferSize).empty());
}

// Field texts are single lines: the input's lines, without CR and zero bytes, become the nine fields.
DataCommands fieldsFrom(std::string_view text)
{
    DataCommands commands;
    size_t index = 0;
    for (char c : text) {
        if (c == '\n') {
            if (++index == commands.values.size())
                break;
        } else if (c != '\r' && c != '\0') {
            commands.values[index].push_back(c);
        }
    }
    return commands;
}

bool readsBackUnchanged(const std::string &value, size_t bufferSize)
{
    if (value.empty())
        return true;
    const bool blankAtEnd =
        kBlanks.find(value.front()) != std::string_view::npos || kBlanks.find(value.back()) != std::string_view::npos;
    const bool quoteFirst = value.front() == '"' || value.front() == '\'';
    return !blankAtEnd && !quoteFirst && value.size() < bufferSize;
}

// Each field reads back from the whole image exactly as it would from a file holding only it.
void checkImage(std::string_view text, size_t bufferSize)
{
    const DataCommands fields = fieldsFrom(text);
    const std::string image = DataCommandFileImage(fields);
    size_t index = 0;
    for (DataCommandPage page : kPages) {
        for (int row = 1; row <= kDataCommandRows; ++row, ++index) {
            const std::string &field = fields.values[index];
            const std::string value =
                ProfileValueFromText(image, DataCommandSection(page), DataCommandKey(row), bufferSize);
            const std::string alone =
                "[" + std::string(DataCommandSection(page)) + "]\r\n" + std::string(DataCommandKey(row)) + "=" + field;
            check(value == ProfileValueFromText(alone, DataCommandSection(page), DataCommandKey(row), bufferSize));
            if (readsBackUnchanged(field, bufferSize))
                check(value == field);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t bufferSize = size_t{data[0]} * 3;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    checkReader(text, bufferSize);
    checkImage(text, bufferSize);
    return 0;
}
