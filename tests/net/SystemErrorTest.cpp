#include "net/SystemError.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <locale.h>
#include <string>

namespace {

// The errors that reach the user's boxes and log lines: files, sockets, adapters.
constexpr int kMet[] = {EACCES,  EADDRINUSE, EADDRNOTAVAIL, ECONNREFUSED, ENOENT,       EISDIR,      EROFS,  ENOSPC,
                        EFBIG,   EPERM,      ETIMEDOUT,     ECONNRESET,   EHOSTUNREACH, ENETUNREACH, ENODEV, EINVAL,
                        ENOTDIR, EEXIST,     EMFILE,        EPIPE,        ENAMETOOLONG, EAFNOSUPPORT};

bool HasAsciiLetter(const std::string &text)
{
    for (const char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    return false;
}

// Runs with the session's messages asked for in English both ways a user can ask for them.
class SystemErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *language = std::getenv("LANGUAGE"))
            savedLanguage_ = language;
        ::setenv("LANGUAGE", "en_US:en", 1);
        std::setlocale(LC_ALL, "C");
    }
    void TearDown() override
    {
        if (savedLanguage_.empty())
            ::unsetenv("LANGUAGE");
        else
            ::setenv("LANGUAGE", savedLanguage_.c_str(), 1);
    }
    std::string savedLanguage_;
};

TEST_F(SystemErrorTest, ErrorsTheProgramMeetsReadInChineseWhateverTheLocale)
{
    for (const char *language : {"en_US:en", ""})
        for (const int errnum : kMet) {
            SCOPED_TRACE(language);
            if (*language == '\0')
                ::unsetenv("LANGUAGE");
            else
                ::setenv("LANGUAGE", language, 1);
            SCOPED_TRACE(std::strerror(errnum));
            const std::string text = SystemErrorText(errnum);
            EXPECT_FALSE(text.empty());
            EXPECT_FALSE(HasAsciiLetter(text)) << text;
            EXPECT_EQ(text, SystemErrorTableText(errnum));
        }
}

// Where this machine has glibc's Chinese messages the table says exactly what they say, so a
// message does not change its words with the machine it runs on.
TEST_F(SystemErrorTest, TableWordsErrorsAsGlibcDoes)
{
    const locale_t chinese = ::newlocale(LC_ALL_MASK, "zh_CN.UTF-8", locale_t(nullptr));
    if (!chinese)
        GTEST_SKIP() << "zh_CN.UTF-8 is not installed";
    ::unsetenv("LANGUAGE");
    for (const int errnum : kMet) {
        const std::string glibc = ::strerror_l(errnum, chinese);
        if (glibc == std::strerror(errnum))
            continue;  // translations missing: nothing to compare with
        EXPECT_EQ(SystemErrorTableText(errnum), glibc);
    }
    ::freelocale(chinese);
}

TEST_F(SystemErrorTest, UnknownNumberIsNamedInChinese)
{
    EXPECT_EQ(SystemErrorTableText(9999), "");
    EXPECT_EQ(SystemErrorText(9999), "未知的错误 9999");
}

}  // namespace
