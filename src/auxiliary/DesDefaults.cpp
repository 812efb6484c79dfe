/*
 * Holds the built-in values of the web panes and folds the S-boxes and P into eight tables of 64
 * entries during compilation. permuteP serves combineSBoxes, whose result StandardDesSBoxes hands
 * out by reference, while WebPageAddress joins host, port and path for both plain addresses. The
 * enciphered constants do not follow the plain values: after a change to the host, port, paths,
 * key or tables they must be made anew, or the two forms of an address no longer agree.
 */
#include "auxiliary/DesDefaults.h"

#include "res/Strings.h"

namespace {

// The standard's S-boxes, row by row: row = outer bits b1b6, column = inner bits b2b3b4b5.
// clang-format off
constexpr std::uint8_t kSBox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// The round function's P permutation, numbered from 1 at the most significant bit.
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// clang-format on

constexpr std::uint32_t permuteP(std::uint32_t in)
{
    // Builds the result from its top bit down, each pass appending the input bit that kP names.
    // The first entry, 16, shifts the input right by 16, so input bit 16 becomes output bit 1;
    // entry 32 shifts by 0 and takes the lowest bit.
    std::uint32_t out = 0;
    for (std::uint8_t position : kP)
        out = (out << 1) | ((in >> (32 - position)) & 1U);
    return out;
}

// S-box n writes bits 4n+1..4n+4 of the round output before P; P is folded in here so a round
// is eight look-ups and an OR.
constexpr DesSBoxes combineSBoxes()
{
    DesSBoxes tables{};
    for (int n = 0; n < 8; ++n) {
        for (int x = 0; x < 64; ++x) {
            // The six input bits sit in x with b1 highest. For x = 33 (binary 100001) the outer
            // bits give row 2 | 1 = 3 and the inner bits column 0, so S-box 0 yields 15.
            const int row = ((x >> 4) & 0x2) | (x & 0x1);
            const int column = (x >> 1) & 0xF;
            const std::uint32_t nibble = kSBox[n][row][column];
            // The shift falls from 28 for S-box 0 to 0 for S-box 7, so the boxes fill separate
            // bits and OR can join them. For n = 0 and x = 0 the nibble 14 becomes 0xE0000000, and
            // P moves its three set bits to positions 9, 17 and 23: 0x00808200.
            tables[n][x] = permuteP(nibble << (28 - 4 * n));
        }
    }
    return tables;
}

// Being constexpr, the tables are ready before any run-time initialiser could ask for them, and
// the reference to them stays valid for the whole run.
constexpr DesSBoxes kStandardSBoxes = combineSBoxes();

// Made once with CDesCipher::Encipher from DefaultAdvertAddress() and DefaultNewsAddress(), each
// followed by zero bytes up to 56 bytes, with DefaultDesKey() and the standard tables.
constexpr char kAdvertEnciphered[] =  // 7 blocks
    "HOGDOFKCNOHMLNCA"
    "OIGIKNGOCFGBCNMJ"
    "FGKJIEOPKNIJHLGD"
    "DHGADIKFGBAFMEOJ"
    "INPPGHJOCJBLFDAE"
    "BOLMLMGPGKKDKDHF"
    "NHBMMCBLDJNKLGHF";
constexpr char kNewsEnciphered[] =  // 7 blocks
    "HOGDOFKCNOHMLNCA"
    "OIGIKNGOCFGBCNMJ"
    "FGKJIEOPKNIJHLGD"
    "DHGADIKFGBAFMEOJ"
    "INPPGHJOCJBLFDAE"
    "NAIGKGILOPOJFIOO"
    "NHBMMCBLDJNKLGHF";

}  // namespace

std::string_view DefaultDesKey()
{
    return "Norvale@V3.03";
}

const DesSBoxes &StandardDesSBoxes()
{
    return kStandardSBoxes;
}

std::string_view DefaultWebHost()
{
    return "127.0.0.1";
}

int DefaultWebPort()
{
    return 8000;
}

std::string_view DefaultAdvertPath()
{
    return str::kAdvertPath;
}

std::string_view DefaultNewsPath()
{
    return str::kNewsPath;
}

// Joins the parts as given, with no escaping. The port is written even when it is 80, and no slash
// is added, so path must bring its own.
std::string WebPageAddress(std::string_view host, int port, std::string_view path)
{
    std::string address = "http://";
    address += host;
    address += ':';
    address += std::to_string(port);
    address += path;
    return address;
}

std::string DefaultAdvertAddress()
{
    return WebPageAddress(DefaultWebHost(), DefaultWebPort(), DefaultAdvertPath());
}

std::string DefaultNewsAddress()
{
    return WebPageAddress(DefaultWebHost(), DefaultWebPort(), DefaultNewsPath());
}

std::string_view DefaultAdvertEnciphered()
{
    // The view ends before the array's terminating zero: 7 rows of 16 letters make 112, two for
    // each of the 56 bytes.
    return kAdvertEnciphered;
}

std::string_view DefaultNewsEnciphered()
{
    return kNewsEnciphered;
}
