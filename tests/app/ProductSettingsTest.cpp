// The settings file: read with the profile reader of datacmd.ini, so a value is the text after
// "=" as written, and only a regular file is ever read.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ProductSettings.h"
#include "auxiliary/CDesCipher.h"
#include "auxiliary/CDlg_Html_Xf.h"
#include "auxiliary/CWebBrowser2.h"

namespace {

// One file text and the one field it is judged by. The pointer to member lets a single test body
// check whichever QString setting a case names.
struct SettingsCase {
    const char *name;
    const char *file;
    QString ProductSettings::*field;
    const char *expected;  // nullptr: the built-in value
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// SettingsCase.
void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProductSettingsLoad : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ProductSettingsLoad, TakesTheValueAsWritten)
{
    const SettingsCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    // Binary mode keeps "\r\n" and odd bytes exactly as the case gives them. The temporary stream
    // closes at the end of the statement, so the text is in the file before load opens it.
    std::ofstream(path.toStdString(), std::ios::binary) << c.file;
    const ProductSettings loaded = ProductSettings::load(path);
    // A null expectation takes the same field from defaults(), so these cases need no change when
    // a built-in text does.
    const QString expected = c.expected ? QString::fromUtf8(c.expected) : ProductSettings::defaults().*(c.field);
    // Compared as UTF-8 std::string, which GoogleTest prints as readable text on failure.
    EXPECT_EQ((loaded.*(c.field)).toStdString(), expected.toStdString());
}

// Blanks around a value go first, then one matching outer pair of quotes: ' a, b ' keeps its inner
// blanks, a doubled pair keeps the inner one, and a lone opening quote stays. An empty value
// counts as set and replaces the built-in one, while a missing key, or the key under another
// section, does not. In JunkLinesAreSkipped the contactNumber before any section must not count as
// the first line of the key, so 555 is expected.
INSTANTIATE_TEST_SUITE_P(
    Files, ProductSettingsLoad,
    ::testing::Values(
        SettingsCase{"CommaInAboutLine", "[product]\naboutLine=Norvale Tools, all rights reserved\n",
                     &ProductSettings::aboutLine, "Norvale Tools, all rights reserved"},
        SettingsCase{"CommaInSupportEmail", "[product]\r\nsupportEmail = a@x.example, b@x.example \r\n",
                     &ProductSettings::supportEmail, "a@x.example, b@x.example"},
        SettingsCase{"ChineseText", "[product]\naboutLine=网络调试助手, 版权所有\n", &ProductSettings::aboutLine,
                     "网络调试助手, 版权所有"},
        SettingsCase{"DoubleQuotesRemovedOnce", "[product]\naboutLine=\"\"a, b\"\"\n", &ProductSettings::aboutLine,
                     "\"a, b\""},
        SettingsCase{"SingleQuotesKeepInnerBlanks", "[product]\naboutLine=' a, b '\n", &ProductSettings::aboutLine,
                     " a, b "},
        SettingsCase{"UnmatchedQuoteKept", "[product]\naboutLine=\"a, b\n", &ProductSettings::aboutLine, "\"a, b"},
        SettingsCase{"EmptyValueIsEmpty", "[product]\nsupportEmail=\n", &ProductSettings::supportEmail, ""},
        SettingsCase{"MissingKeyKeepsTheBuiltIn", "[product]\ncontactNumber=12345\n", &ProductSettings::supportEmail,
                     nullptr},
        SettingsCase{"KeyOfAnotherSection", "[web]\nsupportEmail=x@x.example\n", &ProductSettings::supportEmail,
                     nullptr},
        SettingsCase{"SectionAndKeyIgnoreCase", "[PRODUCT]\nSUPPORTEMAIL=x@x.example\n", &ProductSettings::supportEmail,
                     "x@x.example"},
        SettingsCase{"FirstLineOfTheKeyCounts", "[product]\ncontactNumber=1\ncontactNumber=2\n",
                     &ProductSettings::contactNumber, "1"},
        SettingsCase{"JunkLinesAreSkipped",
                     "contactNumber=before any section\n=\n[broken\nno equals sign\n\x01\x02\xff\n"
                     "[product]\n;comment\n junk\n contactNumber = 555 \n",
                     &ProductSettings::contactNumber, "555"},
        SettingsCase{"NoBackslashEscapes", "[web]\nhost=a\\x41,%U0041\n", &ProductSettings::webHost, "a\\x41,%U0041"},
        SettingsCase{"PcapFileKeepsItsPercentFields", "[capture]\npcapFile=/tmp/cap-%Y%m%d-%H%M%S.pcap\n",
                     &ProductSettings::capturePcapFile, "/tmp/cap-%Y%m%d-%H%M%S.pcap"},
        SettingsCase{"NoPcapFileUnlessSet", "[capture]\ninterface=lo\n", &ProductSettings::capturePcapFile, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The bounds of the log and the displays: positive numbers, anything else keeps the default.
TEST(ProductSettingsFile, BoundsArePositiveNumbers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    // The blanks around 2000 must not make the number invalid.
    std::ofstream(path.toStdString()) << "[log]\nmaxLines= 2000 \n[display]\nmaxBytes=1048576\n";
    ProductSettings loaded = ProductSettings::load(path);
    EXPECT_EQ(loaded.logMaxLines, 2000u);
    EXPECT_EQ(loaded.displayMaxBytes, 1048576u);
    EXPECT_EQ(ProductSettings::defaults().logMaxLines, 1000000u);
    // 1 << 30 is 1,073,741,824 bytes, or 1 GiB.
    EXPECT_EQ(ProductSettings::defaults().displayMaxBytes, uint64_t(1) << 30);
    // Opening the stream again truncates the file, so nothing of the valid text remains. Zero is
    // the nearest value below the accepted range.
    std::ofstream(path.toStdString()) << "[log]\nmaxLines=0\n[display]\nmaxBytes=-5\n";
    loaded = ProductSettings::load(path);
    // The built-in bound is expected, not the 2000 of the load before: every load starts afresh.
    EXPECT_EQ(loaded.logMaxLines, 1000000u);
    EXPECT_EQ(loaded.displayMaxBytes, uint64_t(1) << 30);
}

TEST(ProductSettingsFile, MissingFileGivesTheBuiltInValues)
{
    QTemporaryDir dir;
    // The directory exists and only the file is absent, so load must cope with a path that cannot
    // be opened.
    const ProductSettings loaded = ProductSettings::load(dir.filePath(QStringLiteral("absent.conf")));
    EXPECT_EQ(loaded.aboutLine, ProductSettings::defaults().aboutLine);
    EXPECT_EQ(loaded.advertEnciphered, ProductSettings::defaults().advertEnciphered);
}

TEST(ProductSettingsFile, NumbersAndBytesKeepTheirRules)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    // 70000 is above 65535, the highest port number. The comma and inner blanks belong to the
    // values; losing one from the key would give a different cipher.
    std::ofstream(path.toStdString()) << "[web]\nport=70000\nadvertEnciphered=ABCD, EFGH\n[cipher]\nkey=k, e y\n";
    const ProductSettings loaded = ProductSettings::load(path);
    EXPECT_EQ(loaded.webPort, ProductSettings::defaults().webPort);  // out of range
    EXPECT_EQ(loaded.advertEnciphered, "ABCD, EFGH");
    EXPECT_EQ(loaded.cipherKey, "k, e y");
}

// The client's multicast TTL: 1 built in, 0..255 from the file, anything else ignored.
TEST(ProductSettingsFile, MulticastTtlIsANumberUpTo255)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    EXPECT_EQ(ProductSettings::defaults().multicastTtl, 1);
    // 0 and 255 are the edges of the range, 256 and -1 lie just outside it. A refused number gives
    // the default 1 and is not clamped, so 256 does not become 255.
    for (const auto &[text, expected] :
         {std::pair{"8", 8}, std::pair{"0", 0}, std::pair{"255", 255}, std::pair{"256", 1}, std::pair{"-1", 1},
          std::pair{"two", 1}, std::pair{"", 1}}) {
        // Adds the text under test to a failure message, since all the passes share the same
        // check.
        SCOPED_TRACE(text);
        std::ofstream(path.toStdString()) << "[udp]\nmulticastTtl=" << text << "\n";
        EXPECT_EQ(ProductSettings::load(path).multicastTtl, expected);
    }
}

// [tls]: the switches take 1 and 0, the paths their text, alpn a comma list, the bound its seconds;
// anything else keeps the built-in value and is reported as ignored.
TEST(ProductSettingsFile, TlsSection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    std::ofstream(path.toStdString()) << "[tls]\nserver=1\nverify=0\ncertFile= /a/c.pem \nkeyFile=/a/k.pem\n"
                                         "caFile=/a/ca.pem\nalpn=h2, http/1.1,,mqtt\nhandshakeTimeout=3\n";
    const ProductSettings given = ProductSettings::load(path);
    EXPECT_TRUE(given.tls.server);
    EXPECT_FALSE(given.tls.verify);
    EXPECT_EQ(given.tls.certFile, "/a/c.pem");
    EXPECT_EQ(given.tls.keyFile, "/a/k.pem");
    EXPECT_EQ(given.tls.caFile, "/a/ca.pem");
    EXPECT_EQ(given.tls.alpn, (std::vector<std::string>{"h2", "http/1.1", "mqtt"}));
    EXPECT_EQ(given.tls.handshakeTimeoutMs, 3000);
    EXPECT_TRUE(given.ignored.empty());

    std::ofstream(path.toStdString()) << "[tls]\nserver=yes\nverify=2\nhandshakeTimeout=0\n";
    const ProductSettings bad = ProductSettings::load(path);
    EXPECT_FALSE(bad.tls.server);
    EXPECT_TRUE(bad.tls.verify);
    EXPECT_EQ(bad.tls.handshakeTimeoutMs, 10000);
    EXPECT_EQ(bad.ignored.size(), 3u);
}

// The display's switches: all off built in; the words for on and off in any case; anything else
// (and a time format the program lacks) keeps the built-in value.
TEST(ProductSettingsFile, DisplaySwitchesAndTimeFormat)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    EXPECT_EQ(ProductSettings::defaults().display, DisplayOptions());
    struct Case {
        const char *file;
        DisplayOptions expected;
    } const cases[] = {
        {"showSent=1\nshowTime=TRUE\nbothForms=on\ntimeFormat=previous\n",
         {true, true, true, TimeFormat::SincePrevious}},
        {"showSent=yes\nshowTime=off\nbothForms=0\ntimeFormat= first \n", {true, false, false, TimeFormat::SinceFirst}},
        {"showSent=2\nshowTime=maybe\nbothForms=\ntimeFormat=Absolute\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(path.toStdString()) << "[display]\n" << c.file;
        EXPECT_EQ(ProductSettings::load(path).display, c.expected);
    }
}

// The [web] keys steer the panes: a file that moves a page without an enciphered address of its
// own gets the page host, port and path build; an enciphered address it gives still wins.
struct PaneCase {
    const char *name;
    const char *file;
    const char *advert;  // the address each pane navigates to
    const char *news;
};

void PrintTo(const PaneCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProductSettingsPanes : public ::testing::TestWithParam<PaneCase> {};

// Follows the settings from the file to the address a pane opens: load, build the cipher, then let
// SelectPaneAddress choose between the plain address and the enciphered one.
TEST_P(ProductSettingsPanes, NavigateWhereTheFileSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    std::ofstream(path.toStdString(), std::ios::binary) << GetParam().file;
    const ProductSettings s = ProductSettings::load(path);
    // Uses the loaded key, not the built-in one, so a file that changes [cipher] also changes how
    // the enciphered addresses are read.
    const CDesCipher cipher(s.cipherKey, s.sboxes);
    EXPECT_EQ(SelectPaneAddress(cipher, s.advertAddress(), s.advertEnciphered), GetParam().advert);
    EXPECT_EQ(SelectPaneAddress(cipher, s.newsAddress(), s.newsEnciphered), GetParam().news);
}

// Enciphers with the built-in key and S-boxes, so the result can be read back only under a file
// that leaves the cipher settings alone. The zero byte is added by hand because the end of a
// std::string is not part of its contents.
std::string advertEncipheredFor(const char *address)
{
    const ProductSettings d = ProductSettings::defaults();
    return CDesCipher(d.cipherKey, d.sboxes).Encipher(std::string(address) + '\0');
}

// PaneCase keeps only a char pointer, so this text needs a named string that lives for the whole
// run. It stands above the suite because dynamic initialisation within a source file follows the
// order of definition.
const std::string kElsewhere =
    "[web]\nhost=10.9.8.7\nadvertEnciphered=" + advertEncipheredFor("http://192.0.2.1:81/own.html") + "\n";

// Host, port and the two paths are moved one at a time, and the other parts of the address keep
// their built-in values. A path moves only its own pane. In the last case the advert pane opens
// the enciphered address, while the news pane, given none by the file, follows the new host.
INSTANTIATE_TEST_SUITE_P(
    Files, ProductSettingsPanes,
    ::testing::Values(PaneCase{"NoFileKeys", "[product]\naboutLine=x\n",
                               "http://127.0.0.1:8000/advert/advert_index1.html",
                               "http://127.0.0.1:8000/advert/advert_index2.html"},
                      PaneCase{"Host", "[web]\nhost=10.9.8.7\n", "http://10.9.8.7:8000/advert/advert_index1.html",
                               "http://10.9.8.7:8000/advert/advert_index2.html"},
                      PaneCase{"Port", "[web]\nport=8080\n", "http://127.0.0.1:8080/advert/advert_index1.html",
                               "http://127.0.0.1:8080/advert/advert_index2.html"},
                      PaneCase{"AdvertPathOnly", "[web]\nadvertPath=/a/left.html\n",
                               "http://127.0.0.1:8000/a/left.html", "http://127.0.0.1:8000/advert/advert_index2.html"},
                      PaneCase{"NewsPathOnly", "[web]\nnewsPath=/n.html\n",
                               "http://127.0.0.1:8000/advert/advert_index1.html", "http://127.0.0.1:8000/n.html"},
                      PaneCase{"AnotherCipherKey", "[cipher]\nkey=another key\n[web]\nhost=h.example\n",
                               "http://h.example:8000/advert/advert_index1.html",
                               "http://h.example:8000/advert/advert_index2.html"},
                      PaneCase{"OwnEncipheredAddressWins", kElsewhere.c_str(), "http://192.0.2.1:81/own.html",
                               "http://10.9.8.7:8000/advert/advert_index2.html"}),
    [](const auto &info) { return std::string(info.param.name); });

// A damaged setting of 320,000 letters, whose deciphered bytes hold no plausible address, gives
// the news page a blank pane at once instead of a notice of 160 KB.
TEST(ProductSettingsFile, OverLongEncipheredAddressGivesABlankPane)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("norvale.conf"));
    std::string letters;
    // 20,000 rounds of 16 letters make the 320,000.
    for (int i = 0; i < 20000; ++i)
        letters += "BCDEFGHIJKLMNOPA";
    std::ofstream(path.toStdString()) << "[web]\nnewsEnciphered=" << letters << "\n";
    const ProductSettings s = ProductSettings::load(path);
    CDlg_Html_Xf page(CDesCipher(s.cipherKey, s.sboxes), s.newsAddress(), s.newsEnciphered);
    // Connected before InitPage, because the signal is expected during that call and a later spy
    // would miss it.
    QSignalSpy finished(page.browser(), &CWebBrowser2::loadFinished);
    page.InitPage();
    // No event loop runs in between, so a load that finished later would count 0 here. The check
    // is fatal because first() below needs an entry.
    ASSERT_EQ(finished.count(), 1);
    // The blank pane has to report a successful load, not an error.
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_TRUE(page.browser()->toPlainText().isEmpty());
}

// Something that is not a regular file at the path is never read and never waited on: a FIFO
// without a writer would block a plain open for ever.
struct SpecialCase {
    const char *name;
    bool fifo;
};

void PrintTo(const SpecialCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProductSettingsSpecialFile : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(ProductSettingsSpecialFile, GivesTheBuiltInValuesAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("norvale.conf")).toStdString();
    // Both calls return 0 on success. Without the special file the test would merely repeat the
    // missing file case.
    ASSERT_EQ(GetParam().fifo ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0);
    // Loads on a second thread, so a blocked open can be reported instead of hanging the run. The
    // lambda refers to path, which is declared earlier and so outlives the future; the destructor
    // of a future from std::async waits for its thread.
    auto loading =
        std::async(std::launch::async, [&path] { return ProductSettings::load(QString::fromStdString(path)); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked open go, so the test ends.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing succeeds only while a reader has the FIFO open or is
        // waiting to open it. Closing the writer again gives that reader end of file, so load can
        // return.
        if (writer >= 0)
            ::close(writer);
        loading.wait();
        // FAIL returns from the test, so the comparison below runs only when loading finished in
        // time.
        FAIL() << "loading waited on the " << GetParam().name;
    }
    EXPECT_EQ(loading.get().aboutLine, ProductSettings::defaults().aboutLine);
}

// The directory covers a path that exists but holds no text to read, the FIFO one whose open can
// block.
INSTANTIATE_TEST_SUITE_P(Paths, ProductSettingsSpecialFile,
                         ::testing::Values(SpecialCase{"Directory", false}, SpecialCase{"Fifo", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
