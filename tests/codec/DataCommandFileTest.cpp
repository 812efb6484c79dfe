/*
 * Tests how nine data commands, three each for TCP, UDP and CLIENT, are turned into an INI-style
 * file, written, read back and judged usable. Each test that touches the disk works in its own
 * temporary directory, and file locks, permissions and size limits are set up for real instead of
 * being simulated. Checks that need lower rights or a process-wide limit run in a forked child,
 * which answers through its exit status. The expected values show that saving and loading is not a
 * plain round trip: the reader trims blanks, strips quotes and cuts long values.
 */
#include "codec/DataCommandFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <ostream>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh directory per test, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer of its own. If it
        // fails, path_ stays empty.
        std::string pattern = (fs::temp_directory_path() / "norvale-datacmd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeBytes(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // next line of a test already sees the bytes. Opening it this way empties an existing file.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::string &path)
{
    // A missing file and an empty one both give an empty string; a test that cares about the
    // difference has to ask for the file's existence.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Holds an exclusive flock on a file, as another instance saving the file would.
class LockHolder {
public:
    // An flock belongs to the open file, not to the process, so a second open of the same path
    // conflicts with it even inside this test program. The file must already exist, since nothing
    // here creates it.
    explicit LockHolder(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        // LOCK_NB makes a taken lock show as locked() == false instead of hanging the test.
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~LockHolder()
    {
        // Closing gives up the lock, so the holder has to outlive the calls it is meant to block.
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

// Runs body in a child process and gives its exit status (-1 when it did not exit normally).
int exitStatusOfChild(const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    // The child leaves by _exit, which runs no destructors and no exit handlers. Otherwise it
    // could delete the parent's TempDir or flush the parent's buffered test output a second time.
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    // A child killed by a signal also gives -1, which no caller mistakes for its own 0, 1 or 2.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// 1 when usable, 0 when not, anything else when the check could not run. Root may open any
// file for writing, so as root the check runs in a child that gives root up first.
int usableForUnprivilegedUser(const std::string &path)
{
    // Without root the permissions already apply to this process, so no child is needed.
    if (::geteuid() != 0)
        return DataCommandFileUsable(path) ? 1 : 0;
    constexpr uid_t kNobody = 65534;
    return exitStatusOfChild([&] {
        // Groups and group id go first: once setuid has given up root, the process may no longer
        // change them. The 2 marks a child that kept its rights, so its answer is not taken for a
        // real one.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 2;
        return DataCommandFileUsable(path) ? 1 : 0;
    });
}

// Puts the current directory back however the test ends.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() : start_(fs::current_path()) {}
    ~CurrentDirectoryGuard()
    {
        std::error_code ignored;
        // Uses the non-throwing form because it runs in a destructor, perhaps after a failed
        // assertion.
        fs::current_path(start_, ignored);
    }

private:
    fs::path start_;
};

// Gives v1 to v9, so that a value landing in the wrong place shows which one it was. The index
// runs through TCP, UDP and CLIENT with three rows each: values[3] is v4, the UDP data1.
DataCommands numberedCommands()
{
    DataCommands commands;
    for (size_t i = 0; i < commands.values.size(); ++i)
        commands.values[i] = "v" + std::to_string(i + 1);
    return commands;
}

// ---- the saved file -------------------------------------------------------------------------

TEST(DataCommandFileImage, AllEmptyGivesTwelveLinesEndingAfterEquals)
{
    // Empty values still get their key lines, and the last line has no line end.
    EXPECT_EQ(DataCommandFileImage(DataCommands{}), "[TCP]\r\ndata1=\r\ndata2=\r\ndata3=\r\n"
                                                    "[UDP]\r\ndata1=\r\ndata2=\r\ndata3=\r\n"
                                                    "[CLIENT]\r\ndata1=\r\ndata2=\r\ndata3=");
}

TEST(DataCommandFileImage, ValuesInFieldOrderNoLineEndAfterTheLast)
{
    EXPECT_EQ(DataCommandFileImage(numberedCommands()), "[TCP]\r\ndata1=v1\r\ndata2=v2\r\ndata3=v3\r\n"
                                                        "[UDP]\r\ndata1=v4\r\ndata2=v5\r\ndata3=v6\r\n"
                                                        "[CLIENT]\r\ndata1=v7\r\ndata2=v8\r\ndata3=v9");
}

// Whatever reaches the writer, a value stays on its key's line: a pasted "line1\r\n[UDP]..." must
// not add a section that replaces the user's UDP commands at the next load.
TEST(DataCommandFileImage, LineBreaksInsideAValueBecomeBlanks)
{
    DataCommands commands = numberedCommands();
    // CR and LF each become one blank, so a CR LF pair leaves two and the bracketed text stays
    // inside TCP's data1.
    commands.values[0] = "line1\r\n[UDP]\r\ndata1=INJECTED";
    commands.values[8] = "a\rb\nc";
    const std::string image = DataCommandFileImage(commands);
    EXPECT_EQ(image, "[TCP]\r\ndata1=line1  [UDP]  data1=INJECTED\r\ndata2=v2\r\ndata3=v3\r\n"
                     "[UDP]\r\ndata1=v4\r\ndata2=v5\r\ndata3=v6\r\n"
                     "[CLIENT]\r\ndata1=v7\r\ndata2=v8\r\ndata3=a b c");
    // Reads the image back through the parser: the UDP section found is the genuine one, with v4
    // and not INJECTED.
    EXPECT_EQ(ProfileValueFromText(image, "UDP", "data1"), "v4");
}

// A file that began with a UTF-8 byte-order mark keeps it at its start when saved again.
TEST(DataCommandFileImage, ByteOrderMarkFirstWhenAsked)
{
    DataCommands commands = numberedCommands();
    commands.byteOrderMark = true;
    EXPECT_EQ(DataCommandFileImage(commands), "\xEF\xBB\xBF" + DataCommandFileImage(numberedCommands()));
}

TEST(WriteDataCommandFile, WritesTheImageAndReplacesAnOlderLongerFile)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    // The old contents are longer than the image, so a writer that only overwrote the start would
    // leave a tail of z's.
    writeBytes(path, std::string(4096, 'z'));
    ASSERT_TRUE(WriteDataCommandFile(path, numberedCommands()));
    EXPECT_EQ(readBytes(path), DataCommandFileImage(numberedCommands()));
}

// Not opened, with the system's reason, so that the editor can say why nothing was saved.
TEST(WriteDataCommandFile, FailsWhenTheFileCannotBeCreatedAndSaysWhy)
{
    TempDir dir;
    const FileWriteResult missing = WriteDataCommandFile(dir.file("missing/datacmd.ini"), numberedCommands());
    EXPECT_EQ(missing.status, FileWriteResult::NotOpened);
    EXPECT_EQ(missing.error, ENOENT);
    // The path names a directory, which the system refuses to open for writing, with a reason
    // different from the missing parent above.
    const FileWriteResult directory = WriteDataCommandFile(dir.path(), numberedCommands());
    EXPECT_EQ(directory.status, FileWriteResult::NotOpened);
    EXPECT_EQ(directory.error, EISDIR);

    // A directory the user may not write (root may write any, so the save runs as nobody).
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const std::string path = DataCommandPath(dir.path());
    const int status = exitStatusOfChild([&] {
        constexpr uid_t kNobody = 65534;
        // Rights are dropped only when running as root; for an ordinary user the 0555 mode already
        // forbids creating the file.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return 2;
        const FileWriteResult result = WriteDataCommandFile(path, numberedCommands());
        // The child can hand back only a number: 0 for the expected refusal, 1 for another result,
        // 2 when root could not be given up.
        return result.status == FileWriteResult::NotOpened && result.error == EACCES ? 0 : 1;
    });
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(path));
}

// Opened but not written: a failure with the system's reason, not the silent "cannot open".
TEST(WriteDataCommandFile, AWriteThatFailsSaysWhy)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/full";
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    // The link lets the open succeed on the usual path while each write to the device fails with
    // "no space", which separates Failed from NotOpened.
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    const FileWriteResult result = WriteDataCommandFile(path, numberedCommands());
    EXPECT_EQ(result.status, FileWriteResult::Failed);
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_EQ(WriteDataCommandFile(dir.file("missing/datacmd.ini"), numberedCommands()).status,
              FileWriteResult::NotOpened);
}

TEST(WriteDataCommandFile, FailsAndKeepsTheContentsWhileAnotherHolderLocksIt)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    writeBytes(path, "[TCP]\r\ndata1=kept");
    // Taken before the save and held until the test ends, so the writer meets a lock it cannot
    // get.
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    const FileWriteResult result = WriteDataCommandFile(path, numberedCommands());
    EXPECT_EQ(result.status, FileWriteResult::NotOpened);
    EXPECT_EQ(result.error, EWOULDBLOCK);
    // The old bytes survive only if the writer empties the file after it has the lock. Truncating
    // as part of the open would lose them even though the save is refused.
    EXPECT_EQ(readBytes(path), "[TCP]\r\ndata1=kept");
}

TEST(WriteDataCommandFile, ShortWriteIsNotReportedAsSaved)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    // The file-size limit cuts the write short; the child reports what the writer said.
    const int status = exitStatusOfChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes is far less than the image. The signal is ignored beforehand because its
        // default action would kill the child before the write could report an error. The limit is
        // set in the child so that later tests can still write their files.
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        // Here 1 means that the writer claimed success, so the parent expects 0.
        return WriteDataCommandFile(path, numberedCommands()) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    // The part that fitted stays on disk, which shows that the write had begun and was cut, not
    // refused at the open.
    EXPECT_EQ(readBytes(path).size(), 16u);
}

// ---- reading rules --------------------------------------------------------------------------

struct ReadCase {
    const char *name;
    // An empty string makes an empty file, which is a different row from having none.
    std::optional<std::string> file;  // nothing: no file at all
    const char *section;
    const char *key;
    std::string expected;
    // One place goes to an ending zero: a size of 4 gives three bytes, and the default leaves 511
    // of a 600-byte value. A size of 0 gives an empty result.
    size_t bufferSize = kProfileBufferSize;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each row isolates one reading rule, named by its first field. Blanks go before quotes: for = " a
// b " the outer blanks are trimmed, then one matching pair of quotes is removed, and the blanks
// inside it stay. A repeated section is not merged with the first, so a key found only in the
// second is missing. Names are matched whole, so data10 does not answer for data1.
std::vector<ReadCase> readCases()
{
    const std::string x600(600, 'x');
    return {
        {"PlainValue", "[TCP]\r\ndata1=4F 2A", "TCP", "data1", "4F 2A"},
        {"NamesIgnoreCase", "[tcp]\r\nDATA1=v", "Tcp", "Data1", "v"},
        {"BytesAfterBracketIgnored", "[TCP] junk ]; [UDP]\r\ndata1=v", "TCP", "data1", "v"},
        {"BlanksAroundLinesAndNames", "  [TCP]  \r\n \t data1  =v", "TCP", "data1", "v"},
        {"ValueTrimmedBothEnds", "[TCP]\r\ndata1=  \t a b \t ", "TCP", "data1", "a b"},
        {"DoubleQuotesRemoved", "[TCP]\r\ndata1= \" a b \" ", "TCP", "data1", " a b "},
        {"SingleQuotesRemoved", "[TCP]\r\ndata1='ab'", "TCP", "data1", "ab"},
        {"OnlyOnePairOfQuotesRemoved", "[TCP]\r\ndata1=\"\"ab\"\"", "TCP", "data1", "\"ab\""},
        {"UnpairedQuoteKept", "[TCP]\r\ndata1=\"ab", "TCP", "data1", "\"ab"},
        {"MixedQuotesKept", "[TCP]\r\ndata1=\"ab'", "TCP", "data1", "\"ab'"},
        {"LoneQuoteKept", "[TCP]\r\ndata1=\"", "TCP", "data1", "\""},
        {"RestOfLineAfterFirstEquals", "[TCP]\r\ndata1=a=b", "TCP", "data1", "a=b"},
        {"EmptyValue", "[TCP]\r\ndata1=\r\ndata2=v", "TCP", "data1", ""},
        {"LongValueCutTo511", "[TCP]\r\ndata1=" + x600 + "\r\n", "TCP", "data1", x600.substr(0, 511)},
        {"SmallBufferCutsValue", "[TCP]\r\ndata1=abcdef", "TCP", "data1", "abc", 4},
        {"ZeroBufferGivesNothing", "[TCP]\r\ndata1=abcdef", "TCP", "data1", "", 0},
        {"ZeroByteEndsValue", "[TCP]\r\ndata1=ab\0cd"s, "TCP", "data1", "ab"},
        {"CodePageBytesKept", "[TCP]\r\ndata1=\xD6\xD0\xCE\xC4", "TCP", "data1", "\xD6\xD0\xCE\xC4"},
        {"LfLineEnds", "[UDP]\ndata1=u\n[TCP]\ndata1=t\n", "TCP", "data1", "t"},
        {"CrLineEnds", "[TCP]\rdata1=t\r[UDP]\rdata1=CRONLY\rdata2=x\r", "UDP", "data1", "CRONLY"},
        {"MixedLineEnds", "[TCP]\r\ndata1=a\rdata2=b\n[UDP]\rdata2=u", "TCP", "data2", "b"},
        {"CrLfIsOneLineEnd", "[TCP]\r\n\r\ndata1=\r\ndata2=v", "TCP", "data2", "v"},
        {"KeyOfTheAskedSectionOnly", "[UDP]\r\ndata1=u\r\n[TCP]\r\ndata2=t", "TCP", "data1", ""},
        {"KeyBeforeAnySectionIgnored", "data1=x\r\n[TCP]\r\ndata2=y", "TCP", "data1", ""},
        {"FirstKeyWins", "[TCP]\r\ndata1=a\r\ndata1=b", "TCP", "data1", "a"},
        {"FirstSectionOfANameWins", "[TCP]\r\ndata1=a\r\n[TCP]\r\ndata2=b", "TCP", "data2", ""},
        {"LongerKeyNotMatched", "[TCP]\r\ndata10=x\r\ndata1x=y", "TCP", "data1", ""},
        {"SectionPrefixNotMatched", "[TCPX]\r\ndata1=x", "TCP", "data1", ""},
        {"LineWithoutCloseBracketIgnored", "[TCP]\r\n[UDP\r\ndata1=x", "TCP", "data1", "x"},
        {"LineWithoutEqualsIgnored", "[TCP]\r\ndata1\r\ndata1=x", "TCP", "data1", "x"},
        {"MissingSection", "[UDP]\r\ndata1=x", "TCP", "data1", ""},
        {"MissingKey", "[TCP]\r\ndata2=x", "TCP", "data1", ""},
        {"ByteOrderMarkBeforeFirstSection", "\xEF\xBB\xBF[TCP]\r\ndata1=t", "TCP", "data1", "t"},
        {"ByteOrderMarkOnlyAtTheStart", "[UDP]\r\n\xEF\xBB\xBF[TCP]\r\ndata1=t", "TCP", "data1", ""},
        {"EmptyFile", "", "TCP", "data1", ""},
        {"MissingFile", std::nullopt, "TCP", "data1", ""},
    };
}

class ProfileReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReadTest, FindsValue)
{
    const ReadCase &c = GetParam();
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    // Rows without a file leave the path absent, and the read must then give an empty string.
    if (c.file)
        writeBytes(path, *c.file);
    EXPECT_EQ(GetProfileString(path, c.section, c.key, c.bufferSize), c.expected);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileReadTest, ::testing::ValuesIn(readCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GetProfileString, ReadsOnlyTheFirstMebibyte)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    const std::string head = "[TCP]\r\ndata1=first\r\n";
    // The 4 stands for "; " and the CR LF of this line, the 8 for "data2=in". Head and pad
    // together thus end eight bytes before the limit, whatever the limit is.
    const std::string pad = "; " + std::string(kMaxProfileFileBytes - head.size() - 4 - 8, '-') + "\r\n";
    writeBytes(path, head + pad + "data2=inside\r\ndata3=beyond\r\n");  // the limit falls after "data2=in"
    EXPECT_EQ(GetProfileString(path, "TCP", "data1"), "first");
    // A value that crosses the limit is cut there, not dropped; the key after it is not seen.
    EXPECT_EQ(GetProfileString(path, "TCP", "data2"), "in");
    EXPECT_EQ(GetProfileString(path, "TCP", "data3"), "");
}

// ---- load and save together -----------------------------------------------------------------

TEST(ReadDataCommandFile, GivesBackWhatWasSavedAsTheReaderSeesIt)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    const std::string x600(600, 'x');
    DataCommands saved;
    // Each entry meets a different reader rule: trimming, quotes, an empty value, bytes above
    // 0x7F, the length cut and an equals sign inside the value.
    saved.values = {"4F 2A 10", "  padded\t ", "\"quoted\"", "", "\xD6\xD0\xCE\xC4", x600, "a=b", "'single'", "last"};
    ASSERT_TRUE(WriteDataCommandFile(path, saved));

    const DataCommands loaded = ReadDataCommandFile(path);
    // What comes back differs from what was saved in four places: the padding is trimmed, both
    // kinds of quotes are gone and the 600 bytes are cut to 511.
    const std::array<std::string, 9> expected = {"4F 2A 10",          "padded", "quoted", "",    "\xD6\xD0\xCE\xC4",
                                                 x600.substr(0, 511), "a=b",    "single", "last"};
    EXPECT_EQ(loaded.values, expected);
    // The single-value reader must agree with the bulk load. The index is page times rows plus row
    // minus one: UDP row 2 gives 1 * 3 + 1 = 4, the fifth value.
    for (DataCommandPage page : {DataCommandPage::Tcp, DataCommandPage::Udp, DataCommandPage::Client})
        for (int row = 1; row <= kDataCommandRows; ++row)
            EXPECT_EQ(GetProfileString(path, DataCommandSection(page), DataCommandKey(row)),
                      expected[static_cast<size_t>(page) * kDataCommandRows + static_cast<size_t>(row - 1)]);
}

TEST(ReadDataCommandFile, SkipsAndRemembersAByteOrderMark)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    // The mark is put in front by hand, so this tests the reader without relying on the writer's
    // own flag.
    writeBytes(path, "\xEF\xBB\xBF" + DataCommandFileImage(numberedCommands()));
    const DataCommands loaded = ReadDataCommandFile(path);
    EXPECT_EQ(loaded.values, numberedCommands().values);
    EXPECT_TRUE(loaded.byteOrderMark);
    EXPECT_TRUE(StartsWithByteOrderMark(path));

    // The flag travels with the commands and is not taken from the old file: saving a set without
    // it removes the mark from disk. A caller that wants to keep the mark has to pass on the flag
    // it loaded.
    ASSERT_TRUE(WriteDataCommandFile(path, numberedCommands()));
    EXPECT_FALSE(ReadDataCommandFile(path).byteOrderMark);
    EXPECT_FALSE(StartsWithByteOrderMark(path));
    EXPECT_FALSE(StartsWithByteOrderMark(dir.file("missing")));
}

TEST(ReadDataCommandFile, GivesNothingWhileAnotherHolderLocksIt)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    ASSERT_TRUE(WriteDataCommandFile(path, numberedCommands()));
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    // The file is complete and readable, so the empty values come from the lock alone. The caller
    // gets no error here, only a default set.
    EXPECT_EQ(ReadDataCommandFile(path).values, DataCommands{}.values);
}

TEST(DataCommandPath, FollowsTheCurrentDirectory)
{
    TempDir first;
    TempDir second;
    // Declared after both directories and so destroyed before them: the process moves back before
    // its current directory is deleted.
    const CurrentDirectoryGuard guard;
    ASSERT_EQ(::chdir(first.path().c_str()), 0);
    ASSERT_TRUE(WriteDataCommandFile(DataCommandPath(CurrentDirectory()), numberedCommands()));
    ASSERT_EQ(::chdir(second.path().c_str()), 0);
    const std::string secondPath = DataCommandPath(CurrentDirectory());
    // The current directory comes back with symbolic links resolved, while the temporary path may
    // lead through one, so the expected path is made canonical first.
    EXPECT_EQ(secondPath, fs::canonical(second.path()).string() + "/datacmd.ini");
    // Nothing was saved in the second directory, so the values are empty; a path remembered from
    // the first would give v1 to v9.
    EXPECT_EQ(ReadDataCommandFile(secondPath).values, DataCommands{}.values);
    EXPECT_EQ(ReadDataCommandFile(first.file("datacmd.ini")).values, numberedCommands().values);
}

TEST(DataCommandPath, NoDoubledSlash)
{
    // Root already ends in a slash, and only there must none be added.
    EXPECT_EQ(DataCommandPath("/"), "/datacmd.ini");
    EXPECT_EQ(DataCommandPath("/home/a"), "/home/a/datacmd.ini");
}

// ---- usable test ----------------------------------------------------------------------------

enum class Fixture { Missing, Writable, ReadOnly, InReadOnlyDirectory, LockedByAnother, Directory, Fifo };

struct UsableCase {
    const char *name;
    Fixture fixture;
    bool usable;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const UsableCase &c, std::ostream *os)
{
    *os << c.name;
}

// Builds the thing to be tested at path and tells whether that worked. The lock and the
// directory's mode are left to the caller, because the file has to be created while the directory
// is still writable.
bool makeFixture(Fixture fixture, const std::string &path)
{
    switch (fixture) {
    // Nothing to make: the missing path is itself the case.
    case Fixture::Missing: return true;
    case Fixture::Directory: return ::mkdir(path.c_str(), 0777) == 0;
    case Fixture::Fifo: return ::mkfifo(path.c_str(), 0666) == 0;
    case Fixture::Writable:
    case Fixture::LockedByAnother:
    case Fixture::ReadOnly:
    case Fixture::InReadOnlyDirectory:
        // Written before the mode is set, since a 0444 file would refuse an ordinary user's write.
        // The explicit chmod also makes the mode independent of the umask.
        writeBytes(path, "[TCP]\r\ndata1=x");
        return ::chmod(path.c_str(),
                       fixture == Fixture::Writable || fixture == Fixture::LockedByAnother ? 0666 : 0444) == 0;
    }
    return false;
}

class DataCommandFileUsableTest : public ::testing::TestWithParam<UsableCase> {};

TEST_P(DataCommandFileUsableTest, Decides)
{
    const UsableCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // reachable by the unprivileged child
    const std::string path = DataCommandPath(dir.path());
    ASSERT_TRUE(makeFixture(c.fixture, path));
    // Done after the file exists; the 0555 mode would stop an ordinary user from creating it.
    if (c.fixture == Fixture::InReadOnlyDirectory) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    }
    // Optional, so that just one case takes the lock and yet holds it until the test ends. The
    // parent keeps it while the check runs, in a child if need be.
    std::optional<LockHolder> holder;
    if (c.fixture == Fixture::LockedByAnother) {
        // Built in place because a copied holder would close the same descriptor twice.
        holder.emplace(path);
        ASSERT_TRUE(holder->locked());
    }
    // A check that could not run gives 2 or -1 and fails the row, whichever answer was expected.
    // The directory is made writable again afterwards so that TempDir can empty it.
    EXPECT_EQ(usableForUnprivilegedUser(path), c.usable ? 1 : 0);
    ::chmod(dir.path().c_str(), 0755);
}

// The FIFO has no writer, so a plain blocking open for reading would wait without end; the row
// needs an answer as well as the right one.
INSTANTIATE_TEST_SUITE_P(Rows, DataCommandFileUsableTest,
                         ::testing::Values(UsableCase{"MissingFile", Fixture::Missing, false},
                                           UsableCase{"WritableFile", Fixture::Writable, true},
                                           // Loading only reads: a file the user may not change,
                                           // in a directory he may not write, still loads.
                                           UsableCase{"ReadOnlyFile", Fixture::ReadOnly, true},
                                           UsableCase{"InReadOnlyDirectory", Fixture::InReadOnlyDirectory, true},
                                           UsableCase{"LockedByAnother", Fixture::LockedByAnother, false},
                                           UsableCase{"Directory", Fixture::Directory, false},
                                           UsableCase{"Fifo", Fixture::Fifo, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DataCommandFileUsable, LeavesNoLockBehind)
{
    TempDir dir;
    const std::string path = DataCommandPath(dir.path());
    writeBytes(path, "[TCP]");
    ASSERT_TRUE(DataCommandFileUsable(path));
    // An exclusive lock is refused while even a shared one is held elsewhere, so getting it at
    // once shows that the check released its own, whichever kind it took.
    EXPECT_TRUE(LockHolder(path).locked());
}

}  // namespace
