// The times and directions of display lines, and a session saved as a table (TSV or CSV) off the
// window thread. Qt-free: norvale-cli formats its times with the same functions.
//
// A line's time is microseconds since the Unix epoch (the system clock), taken when its bytes were
// read or handed to the socket; 0 means the line has none (a note).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/TextCodec.h"

enum class LineDirection : uint8_t { Received = 0, Sent = 1 };

// How the display writes a line's time in front of it.
enum class TimeFormat : uint8_t {
    Absolute,       // local date and time to the microsecond
    SinceFirst,     // seconds since the oldest line the display holds
    SincePrevious,  // seconds since the line before it
};
// The names of the settings and the command line: "absolute", "first", "previous".
std::optional<TimeFormat> ParseTimeFormat(std::string_view name);

// What a data display shows of each line besides the Parts' own form, all off by default: the
// sent lines, each line's time, and text and hex side by side.
struct DisplayOptions {
    bool showSent = false;
    bool showTime = false;
    bool bothForms = false;
    TimeFormat timeFormat = TimeFormat::Absolute;

    bool operator==(const DisplayOptions &) const = default;
    // What new displays start with: the settings' values, set once at start.
    static DisplayOptions defaults();
    static void setDefaults(const DisplayOptions &options);
};

int64_t WallClockMicros();
// "2027-01-04 23:45:01.123456", local time.
void AppendLocalTime(std::string &out, int64_t micros);
// ISO 8601 with the zone: "2027-01-04T23:45:01.123456+08:00", local time.
void AppendIsoTime(std::string &out, int64_t micros);
// "+1.000250": seconds with six decimals; a negative gap (the clock was set back) keeps its sign.
void AppendSeconds(std::string &out, int64_t micros);
// The time column of a line as the display shows it: `micros` in `format`, where `first` is the
// oldest line's time and `previous` the time of the line before (0 when there is none).
void AppendLineTime(std::string &out, TimeFormat format, int64_t micros, int64_t first, int64_t previous);

// A local time text costs a time-zone lookup; lines come many to a second, so one text per second
// is worked out and the microseconds put after it.
class LocalTimeCache {
public:
    void append(std::string &out, int64_t micros, bool iso);

private:
    int64_t second_[2] = {INT64_MIN, INT64_MIN};
    std::string text_[2];  // the date and time up to the second; the ISO form also keeps its zone
    std::string zone_;
};

enum class TableFormat : uint8_t { Tsv, Csv };
// CSV for a name ending in ".csv" (any case), TSV for anything else.
TableFormat TableFormatOf(std::string_view path);

// `utf8` with control characters written as escapes, so that a line stays one cell of one row:
// \0 \t \n \r, \\ for a backslash, \xHH for the other control bytes and DEL.
void AppendEscaped(std::string &out, std::string_view utf8);

// What a table row is made of. A note (a line of the display that is no data, such as a failed
// send) has only its time and text.
enum class TableLineKind : uint8_t { Received, Sent, Note };
struct TableRowView {
    int64_t micros = 0;
    TableLineKind kind = TableLineKind::Received;
    std::string_view peer;   // UTF-8
    std::string_view bytes;  // the bytes on the wire; a note's text in UTF-8
};

// The header row and a row of the table, each with its line end ("\r\n" in CSV, "\n" in TSV).
void AppendTableHeader(std::string &out, TableFormat format);
void AppendTableRow(std::string &out, TableFormat format, const TableRowView &row, const TextCodec &codec,
                    LocalTimeCache &times);

// Rows copied out of a display, packed in one buffer, on their way to the writer.
class TableChunk {
public:
    void add(const TableRowView &row);
    size_t rows() const { return rows_.size(); }
    size_t bytes() const { return data_.size(); }
    TableRowView row(size_t i) const;

private:
    struct Row {
        int64_t micros;
        size_t offset;  // of the peer; the bytes follow it
        uint32_t peerSize, size;
        TableLineKind kind;
    };
    std::string data_;
    std::vector<Row> rows_;
};

// One save: the window thread copies the display's lines, oldest first, into chunks and offers
// them; a thread of the job's own formats and writes them to a temporary file beside the chosen
// one, which takes the chosen name only when every row is written. A cancelled or failed save
// leaves nothing under either name. At most kMaxQueued chunks wait, so memory stays bounded however
// slow the disk.
class TableSaveJob {
public:
    static constexpr size_t kMaxQueued = 4;
    enum class State { Running, Saved, Cancelled, Failed };

    TableSaveJob(std::string path, TableFormat format, TextCodec codec);
    ~TableSaveJob();  // cancels a save that is still running and waits for its thread
    TableSaveJob(const TableSaveJob &) = delete;
    TableSaveJob &operator=(const TableSaveJob &) = delete;

    // Creates the temporary file and starts the thread; false (with the errno) when the file
    // cannot be created. Window thread, as is everything but the job's own thread.
    bool start();
    // False when kMaxQueued chunks wait already, or the save has ended; the chunk is then kept.
    bool offer(TableChunk &chunk);
    void finish();  // no more chunks: the last rows are written and the file takes its name
    void cancel();
    State state() const { return state_.load(); }
    int error() const { return error_.load(); }  // the errno of a failed save
    uint64_t rowsWritten() const { return rows_.load(); }
    const std::string &path() const { return path_; }
    const std::string &tempPath() const { return temp_; }

private:
    void run();
    bool writeChunk(const TableChunk &chunk, std::string &buffer, LocalTimeCache &times);
    void end(State state, int error);

    std::string path_, temp_;
    TableFormat format_;
    TextCodec codec_;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TableChunk> queue_;
    bool finishing_ = false;
    std::atomic<bool> cancelled_{false};
    std::atomic<State> state_{State::Running};
    std::atomic<int> error_{0};
    std::atomic<uint64_t> rows_{0};
};
