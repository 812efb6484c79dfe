/*
 * Checks how session lines are written as table rows in tab-separated and comma-separated form,
 * how line times are shown, and how a background job saves such rows to disk. The row and time
 * tests compare exact strings, so they lean on one fixed moment and on a time zone set before the
 * first test runs. The save tests drive a job through start, offered chunks and then finish,
 * cancel or plain destruction, and look at the directory afterwards. Expected file content is
 * built with the same row functions that the other tests pin down, so a fault in those shows up
 * there first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "ui/SessionTable.h"

namespace {

namespace fs = std::filesystem;

// 2027-01-04 15:45:01.000250 UTC, shown in a zone of UTC+8 (a POSIX zone needs no zone files).
constexpr int64_t kMoment = 1799077501000250;

class FixedZone : public ::testing::Environment {
public:
    // POSIX counts the offset west of Greenwich, so CST-8 means eight hours ahead of UTC: 15:45:01
    // UTC is shown as 23:45:01 with +08:00. The tzset call makes the C library take up the new
    // value.
    void SetUp() override
    {
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }
};
// Registered while globals are initialised, before the tests are run. GoogleTest takes ownership
// of the object, so it must not be deleted here.
const auto *const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

struct RowCase {
    const char *name;
    TableRowView row;
    const char *tsv;
    const char *csv;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RowCase &c, std::ostream *os)
{
    *os << c.name;
}

class TableRowForms : public ::testing::TestWithParam<RowCase> {};

// Both forms go through the same codec and time cache, so the second call also shows that a cache
// already used for that moment gives the same text.
TEST_P(TableRowForms, TsvAndCsv)
{
    const TextCodec gbk("GBK");
    LocalTimeCache times;
    std::string tsv, csv;
    AppendTableRow(tsv, TableFormat::Tsv, GetParam().row, gbk, times);
    AppendTableRow(csv, TableFormat::Csv, GetParam().row, gbk, times);
    EXPECT_EQ(tsv, GetParam().tsv);
    EXPECT_EQ(csv, GetParam().csv);
}

using namespace std::string_view_literals;
constexpr auto kReceived = TableLineKind::Received;
constexpr auto kSent = TableLineKind::Sent;

// The length column counts raw bytes, not characters: the two GBK characters give 4. Control bytes
// and backslashes in the text are escaped, so a row stays on one physical line in either form. CSV
// quoting comes on top: a,"b" is 5 bytes and becomes "a,""b""", while TSV leaves it as it is. A
// byte that cannot be decoded shows as U+FFFD, and only the hex column still tells its value. An
// empty receipt has length 0, but a note leaves the length blank.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfLine, TableRowForms,
    ::testing::Values(
        RowCase{"ReceivedText",
                {kMoment, kReceived, "127.0.0.1:4000", "ABC"},
                "2027-01-04T23:45:01.000250+08:00\t接收\t127.0.0.1:4000\t3\tABC\t41 42 43\n",
                "2027-01-04T23:45:01.000250+08:00,接收,127.0.0.1:4000,3,ABC,41 42 43\r\n"},
        RowCase{
            "SentBytesWithNulAndLineEnds",
            {kMoment + 1, kSent, "127.0.0.1:6800", "a\0b\r\n\t\x1b"sv},
            "2027-01-04T23:45:01.000251+08:00\t发送\t127.0.0.1:6800\t7\ta\\0b\\r\\n\\t\\x1B\t61 00 62 0D 0A 09 1B\n",
            "2027-01-04T23:45:01.000251+08:00,发送,127.0.0.1:6800,7,a\\0b\\r\\n\\t\\x1B,61 00 62 0D 0A 09 1B\r\n"},
        RowCase{"GbkTextIsDecoded",
                {kMoment, kReceived, "[::1]:80", "\xC4\xE3\xBA\xC3"},
                "2027-01-04T23:45:01.000250+08:00\t接收\t[::1]:80\t4\t你好\tC4 E3 BA C3\n",
                "2027-01-04T23:45:01.000250+08:00,接收,[::1]:80,4,你好,C4 E3 BA C3\r\n"},
        RowCase{"NonGbkBytesKeepTheirHex",
                {kMoment, kReceived, "127.0.0.1:1", "\xFF\x7F\\"},
                "2027-01-04T23:45:01.000250+08:00\t接收\t127.0.0.1:1\t3\t\xEF\xBF\xBD\\x7F\\\\\tFF 7F 5C\n",
                "2027-01-04T23:45:01.000250+08:00,接收,127.0.0.1:1,3,\xEF\xBF\xBD\\x7F\\\\,FF 7F 5C\r\n"},
        RowCase{"CsvQuotesSeparatorsAndQuotes",
                {kMoment, kSent, "127.0.0.1:2", "a,\"b\""},
                "2027-01-04T23:45:01.000250+08:00\t发送\t127.0.0.1:2\t5\ta,\"b\"\t61 2C 22 62 22\n",
                "2027-01-04T23:45:01.000250+08:00,发送,127.0.0.1:2,5,\"a,\"\"b\"\"\",61 2C 22 62 22\r\n"},
        RowCase{"EmptyReceipt",
                {kMoment, kReceived, "127.0.0.1:3", ""},
                "2027-01-04T23:45:01.000250+08:00\t接收\t127.0.0.1:3\t0\t\t\n",
                "2027-01-04T23:45:01.000250+08:00,接收,127.0.0.1:3,0,,\r\n"},
        RowCase{"NoteHasOnlyItsText",
                {0, TableLineKind::Note, "", "数据发送失败!"},
                "\t\t\t\t数据发送失败!\t\n",
                ",,,,数据发送失败!,\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TableHeader, NamesTheColumnsInOrder)
{
    std::string tsv, csv;
    AppendTableHeader(tsv, TableFormat::Tsv);
    AppendTableHeader(csv, TableFormat::Csv);
    EXPECT_EQ(tsv, "时间\t方向\t对端\t长度\t文本\t十六进制\n");
    EXPECT_EQ(csv, "时间,方向,对端,长度,文本,十六进制\r\n");
}

// Only the last extension counts, in either case; anything else falls back to TSV, including a
// file merely named csv.
TEST(TableFormatOf, CsvOnlyByItsExtension)
{
    EXPECT_EQ(TableFormatOf("/tmp/a.csv"), TableFormat::Csv);
    EXPECT_EQ(TableFormatOf("/tmp/a.CSV"), TableFormat::Csv);
    EXPECT_EQ(TableFormatOf("/tmp/a.tsv"), TableFormat::Tsv);
    EXPECT_EQ(TableFormatOf("/tmp/csv"), TableFormat::Tsv);
    EXPECT_EQ(TableFormatOf("/tmp/a.csv.txt"), TableFormat::Tsv);
}

TEST(LineTimes, AbsoluteAndRelativeForms)
{
    // Times are in microseconds. Adding 999750 to a moment ending in 000250 carries into the next
    // second. Relative forms stay in seconds, so 61 seconds does not turn into a minute, and 1500
    // - 250 gives +0.001250. A previous time of 0 means there is no earlier line, which gives zero
    // instead of the time since 1970.
    struct Case {
        TimeFormat format;
        int64_t micros, first, previous;
        const char *text;
    } const cases[] = {
        {TimeFormat::Absolute, kMoment, 0, 0, "2027-01-04 23:45:01.000250"},
        {TimeFormat::Absolute, kMoment + 999750, 0, 0, "2027-01-04 23:45:02.000000"},
        {TimeFormat::SinceFirst, kMoment, kMoment, 0, "+0.000000"},
        {TimeFormat::SinceFirst, kMoment + 61000001, kMoment, kMoment + 5, "+61.000001"},
        {TimeFormat::SincePrevious, kMoment + 1500, kMoment, kMoment + 250, "+0.001250"},
        {TimeFormat::SincePrevious, kMoment, 0, 0, "+0.000000"},            // the first line
        {TimeFormat::SincePrevious, kMoment, 0, kMoment + 2, "-0.000002"},  // the clock went back
    };
    for (const Case &c : cases) {
        std::string out;
        AppendLineTime(out, c.format, c.micros, c.first, c.previous);
        EXPECT_EQ(out, c.text) << int(c.format) << " " << c.micros;
    }
    EXPECT_EQ(ParseTimeFormat("previous"), TimeFormat::SincePrevious);
    // An unknown word yields no value instead of a default, and the capitalised spelling counts as
    // unknown.
    EXPECT_EQ(ParseTimeFormat("Absolute"), std::nullopt);
}

class TableSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's directory;
        // leftovers under a reused id are removed first.
        dir_ = fs::temp_directory_path() / ("nv31-table-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps line ends as written. A file that cannot be opened reads as an empty
    // string.
    static std::string read(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto &entry : fs::directory_iterator(dir_))
            all.push_back(entry.path().filename().string());
        return all;
    }
    // Waits (bounded) for the job's thread to end the save.
    static TableSaveJob::State waitEnd(const TableSaveJob &job)
    {
        // At most 1000 waits of 10 ms, about 10 seconds. On timeout the state returned is still
        // Running, so the caller's comparison fails instead of the test hanging.
        for (int i = 0; i < 1000 && job.state() == TableSaveJob::State::Running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return job.state();
    }

    fs::path dir_;
};

TEST_F(TableSave, RowsInOrderUnderTheChosenNameOnlyAtTheEnd)
{
    const fs::path path = dir_ / "session.tsv";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the job starts.
    std::ofstream(path) << "old table";
    TableSaveJob job(path.string(), TableFormat::Tsv, TextCodec("GBK"));
    ASSERT_TRUE(job.start());
    std::string expected;
    AppendTableHeader(expected, TableFormat::Tsv);
    LocalTimeCache times;
    const TextCodec gbk("GBK");
    // Row i of chunk c carries its overall number as text and as microseconds: c = 2, i = 5 gives
    // "205" at kMoment + 205, marked as sent because i is odd. A lost or swapped row therefore
    // changes the file.
    for (int c = 0; c < 3; ++c) {
        TableChunk chunk;
        for (int i = 0; i < 100; ++i) {
            const std::string bytes = std::to_string(c * 100 + i);
            const TableRowView row{kMoment + c * 100 + i, i % 2 ? kSent : kReceived, "127.0.0.1:9", bytes};
            chunk.add(row);
            AppendTableRow(expected, TableFormat::Tsv, row, gbk, times);
        }
        // An offer can be refused while the job is busy, so the same chunk is offered again every
        // 5 ms, for about 5 seconds at most. This relies on a refused chunk keeping its rows.
        for (int tries = 0; !job.offer(chunk) && tries < 1000; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read(path), "old table");  // the old file stays whole until the new one is
    // Ends the input; the job's own thread completes the save, hence the wait before the file is
    // read.
    job.finish();
    ASSERT_EQ(waitEnd(job), TableSaveJob::State::Saved);
    // 3 chunks of 100 rows; the header line is not counted.
    EXPECT_EQ(job.rowsWritten(), 300u);
    EXPECT_EQ(read(path), expected);
    // The finished table is the only entry, so no working file may stay beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"session.tsv"});
}

TEST_F(TableSave, CancelledOrFailedSaveLeavesNothing)
{
    const fs::path path = dir_ / "session.csv";
    {
        TableSaveJob job(path.string(), TableFormat::Csv, TextCodec("GBK"));
        ASSERT_TRUE(job.start());
        TableChunk chunk;
        chunk.add({kMoment, kReceived, "127.0.0.1:9", std::string(1000, 'x')});
        ASSERT_TRUE(job.offer(chunk));
        job.cancel();
        EXPECT_EQ(waitEnd(job), TableSaveJob::State::Cancelled);
    }
    {
        // Neither finished nor cancelled: leaving the scope destroys a running job. The directory
        // is checked straight after, so the destructor has to have cleaned up by the time it
        // returns.
        TableSaveJob job(path.string(), TableFormat::Csv, TextCodec("GBK"));
        ASSERT_TRUE(job.start());
    }  // the page went away while the save ran
    EXPECT_TRUE(names().empty());

    // The parent directory does not exist, so start itself reports the failure with the system's
    // error code, and it must not create the directory.
    TableSaveJob missing((dir_ / "no-such-dir" / "t.tsv").string(), TableFormat::Tsv, TextCodec("GBK"));
    EXPECT_FALSE(missing.start());
    EXPECT_EQ(missing.state(), TableSaveJob::State::Failed);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_TRUE(names().empty());
}

}  // namespace
