/*
 * Formats line times, turns session lines into CSV or TSV rows, and saves such a table on a
 * background thread. A caller gathers rows in a TableChunk and passes it to offer(); run(), on the
 * thread made by start(), takes the chunks in order, formats them with AppendTableRow and writes
 * them to a temporary file. finish() must follow the last chunk, as run() otherwise waits for
 * more. The file gets the chosen name only after it was written in full. The mutex guards the
 * queue and the wake-ups, while state_ tells how the job ended.
 */
#include "ui/SessionTable.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "net/WriteAll.h"
#include "res/Strings.h"

namespace {

constexpr int64_t kMicros = 1000000;

// Floor division: a time before 1970 still splits into a second and 0..999999 microseconds.
int64_t secondOf(int64_t micros)
{
    // Plain division rounds towards zero, so negative times are rounded up in size first: -1 gives
    // -(1000000 / 1000000) = -1, which leaves 999999 microseconds.
    return micros >= 0 ? micros / kMicros : -((-micros + kMicros - 1) / kMicros);
}

// Pads with zeros to at least width digits and never cuts: 7 at width 2 gives "07". The longest
// int64_t takes 20 characters, so the buffer holds any value.
void appendDigits(std::string &out, int64_t value, int width)
{
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(value));
    out.append(digits, size_t(n));
}

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::optional<TimeFormat> ParseTimeFormat(std::string_view name)
{
    // Names match exactly, case included; for anything else the caller chooses what to do.
    if (name == "absolute")
        return TimeFormat::Absolute;
    if (name == "first")
        return TimeFormat::SinceFirst;
    if (name == "previous")
        return TimeFormat::SincePrevious;
    return std::nullopt;
}

namespace {
DisplayOptions &defaultOptions()
{
    // Built on first use, so code that runs during static initialization finds it constructed too.
    static DisplayOptions options;
    return options;
}
}  // namespace

DisplayOptions DisplayOptions::defaults()
{
    return defaultOptions();
}

void DisplayOptions::setDefaults(const DisplayOptions &options)
{
    defaultOptions() = options;
}

int64_t WallClockMicros()
{
    using namespace std::chrono;
    // The system clock can be set back, so a later line may carry a smaller time than the one
    // before it.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Lines come many to a second, so the text up to the second is kept and redone only when the
// second changes. The iso flag picks one of two slots, so switching between the forms does not
// spoil either.
void LocalTimeCache::append(std::string &out, int64_t micros, bool iso)
{
    const int64_t second = secondOf(micros);
    std::string &text = text_[iso];
    if (second != second_[iso]) {
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm local{};
        localtime_r(&t, &local);
        char buffer[64];
        std::strftime(buffer, sizeof buffer, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
        text = buffer;
        second_[iso] = second;
        if (iso) {
            // The sign is taken apart from the hours because an offset under an hour would lose
            // it: -1800 seconds gives 30 minutes and "-00:30".
            const long offset = local.tm_gmtoff;
            const long minutes = (offset < 0 ? -offset : offset) / 60;
            zone_.assign(1, offset < 0 ? '-' : '+');
            appendDigits(zone_, minutes / 60, 2);
            zone_ += ':';
            appendDigits(zone_, minutes % 60, 2);
        }
    }
    out += text;
    out += '.';
    appendDigits(out, micros - second * kMicros, 6);
    if (iso)
        out += zone_;
}

void AppendLocalTime(std::string &out, int64_t micros)
{
    // A fresh cache converts the time on every call; code that formats many rows should keep a
    // LocalTimeCache instead, as run() does.
    LocalTimeCache().append(out, micros, false);
}

void AppendIsoTime(std::string &out, int64_t micros)
{
    LocalTimeCache().append(out, micros, true);
}

void AppendSeconds(std::string &out, int64_t micros)
{
    const bool negative = micros < 0;
    // Negating as unsigned also works for the smallest int64_t, which has no positive counterpart.
    // For -250000 the size is 250000 and the result "-0.250000"; the sign would be lost if it came
    // from the 0 seconds.
    const uint64_t size = negative ? uint64_t(0) - uint64_t(micros) : uint64_t(micros);
    out += negative ? '-' : '+';
    appendDigits(out, int64_t(size / kMicros), 1);
    out += '.';
    appendDigits(out, int64_t(size % kMicros), 6);
}

void AppendLineTime(std::string &out, TimeFormat format, int64_t micros, int64_t first, int64_t previous)
{
    switch (format) {
    case TimeFormat::Absolute: AppendLocalTime(out, micros); break;
    // A first or previous time of 0 means there is none, and the line shows "+0.000000".
    case TimeFormat::SinceFirst: AppendSeconds(out, first ? micros - first : 0); break;
    case TimeFormat::SincePrevious: AppendSeconds(out, previous ? micros - previous : 0); break;
    }
}

// Only the ending decides, in either case of ASCII letters: "LOG.CSV" is CSV, while "a.csv.txt"
// and a name without an ending are TSV.
TableFormat TableFormatOf(std::string_view path)
{
    constexpr std::string_view csv = ".csv";
    if (path.size() < csv.size())
        return TableFormat::Tsv;
    const std::string_view end = path.substr(path.size() - csv.size());
    for (size_t i = 0; i < csv.size(); ++i) {
        const char c = end[i] >= 'A' && end[i] <= 'Z' ? char(end[i] - 'A' + 'a') : end[i];
        if (c != csv[i])
            return TableFormat::Tsv;
    }
    return TableFormat::Csv;
}

void AppendEscaped(std::string &out, std::string_view utf8)
{
    size_t plain = 0;  // runs without anything to escape go in one append
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole. The backslash is
        // escaped as well, or a received backslash and "n" would read like a line end.
        if (c >= 0x20 && c != 0x7F && c != '\\')
            continue;
        // Writes the run before this byte and starts the next one after it. With a, tab, b this
        // appends "a", then the escape, and the append after the loop adds "b".
        out.append(utf8.data() + plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (c) {
        case 0: out += '0'; break;
        case '\t': out += 't'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\\': out += '\\'; break;
        default:
            out += 'x';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
    }
    out.append(utf8.data() + plain, utf8.size() - plain);
}

namespace {

// A CSV field is quoted when it holds a separator or a quote, its quotes doubled. A TSV field
// never holds a tab or a line end (the text is escaped), so it goes as it is.
void appendField(std::string &out, TableFormat format, std::string_view field)
{
    // In CSV, the field a"b becomes "a""b" with the outer quotes included.
    if (format == TableFormat::Tsv || field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

char separator(TableFormat format)
{
    return format == TableFormat::Csv ? ',' : '\t';
}

const char *lineEnd(TableFormat format)
{
    return format == TableFormat::Csv ? "\r\n" : "\n";
}

}  // namespace

void AppendTableHeader(std::string &out, TableFormat format)
{
    // The names stand in the order in which AppendTableRow writes its cells, so a change here
    // needs the same change there.
    const char *columns[] = {str::kTableTime,   str::kTableDirection, str::kTablePeer,
                             str::kTableLength, str::kTableText,      str::kTableHex};
    for (const char *column : columns) {
        if (column != columns[0])
            out += separator(format);
        out += column;
    }
    out += lineEnd(format);
}

void AppendTableRow(std::string &out, TableFormat format, const TableRowView &row, const TextCodec &codec,
                    LocalTimeCache &times)
{
    // Every row gets all five separators, even where a cell stays empty, so that the columns line
    // up. A note has no direction, length or hex, and a time of 0 leaves the first cell empty.
    const char sep = separator(format);
    if (row.micros)
        times.append(out, row.micros, true);
    out += sep;
    if (row.kind != TableLineKind::Note)
        out += row.kind == TableLineKind::Sent ? str::kDirectionSent : str::kDirectionReceived;
    out += sep;
    appendField(out, format, row.peer);
    out += sep;
    if (row.kind != TableLineKind::Note)
        appendDigits(out, int64_t(row.bytes.size()), 1);
    out += sep;
    // Kept between rows so that their memory is reused; they must be cleared for each row.
    thread_local std::string decoded, escaped;
    decoded.clear();
    escaped.clear();
    // A note's bytes are text already and skip the codec; received and sent bytes are decoded
    // first. Escaping comes before quoting, so line ends in the text never reach the file as such.
    if (row.kind == TableLineKind::Note)
        decoded.assign(row.bytes);
    else
        codec.appendDecoded(decoded, row.bytes);
    AppendEscaped(escaped, decoded);
    appendField(out, format, escaped);
    out += sep;
    if (row.kind != TableLineKind::Note) {
        for (size_t i = 0; i < row.bytes.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(row.bytes[i]);
            if (i)
                out += ' ';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
    }
    out += lineEnd(format);
}

void TableChunk::add(const TableRowView &row)
{
    // The offset is taken before the bytes are added. Offsets are stored, not pointers, because
    // data_ may move as it grows: a first row with peer "ab" and bytes "xyz" starts at 0, the next
    // at 5.
    rows_.push_back({row.micros, data_.size(), uint32_t(row.peer.size()), uint32_t(row.bytes.size()), row.kind});
    data_ += row.peer;
    data_ += row.bytes;
}

TableRowView TableChunk::row(size_t i) const
{
    const Row &r = rows_[i];
    const std::string_view all(data_);
    // These views point into data_ and hold only until the chunk is added to, moved or destroyed.
    return {r.micros, r.kind, all.substr(r.offset, r.peerSize), all.substr(r.offset + r.peerSize, r.size)};
}

TableSaveJob::TableSaveJob(std::string path, TableFormat format, TextCodec codec)
    : path_(std::move(path)),
      format_(format),
      codec_(std::move(codec))
{
}

TableSaveJob::~TableSaveJob()
{
    // Destroying a job that still runs cancels it. The join comes before the look at fd_, because
    // run() closes the file and sets fd_ to -1 on its own thread.
    cancel();
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0) {  // never started its thread
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool TableSaveJob::start()
{
    // A name of our own beside the chosen one (so the rename stays on one file system), made with
    // open's own exclusive create so that the file gets the mode every file the user saves gets.
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "out/log.csv" this gives "out/.log.csv.", then the process id, "-0" and ".part". The
        // serial number keeps jobs of this process apart; a name left by another process fails
        // with EEXIST and the next number is tried.
        temp_ = dir + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".part";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        end(State::Failed, errno);
        temp_.clear();
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

bool TableSaveJob::offer(TableChunk &chunk)
{
    std::lock_guard lock(mutex_);
    // On false the chunk is left untouched, so the caller can offer it again later when the queue
    // was merely full.
    if (queue_.size() >= kMaxQueued || finishing_ || state_.load() != State::Running)
        return false;
    queue_.push_back(std::move(chunk));
    // Gives the caller a chunk known to be empty, as a moved-from one need not be.
    chunk = TableChunk();
    wake_.notify_one();
    return true;
}

void TableSaveJob::finish()
{
    std::lock_guard lock(mutex_);
    // Chunks already queued are still written; run() stops once the queue is empty.
    finishing_ = true;
    wake_.notify_one();
}

void TableSaveJob::cancel()
{
    std::lock_guard lock(mutex_);
    // Set under the mutex so that run() cannot miss the wake-up between testing its condition and
    // going to sleep. Queued chunks are given up.
    cancelled_ = true;
    wake_.notify_one();
}

void TableSaveJob::end(State state, int error)
{
    // The error goes in before the state, so that whoever sees the job ended finds its reason.
    error_ = error;
    state_ = state;
}

bool TableSaveJob::writeChunk(const TableChunk &chunk, std::string &buffer, LocalTimeCache &times)
{
    constexpr size_t kWriteBytes = size_t(1) << 20;
    for (size_t i = 0; i < chunk.rows(); ++i) {
        AppendTableRow(buffer, format_, chunk.row(i), codec_, times);
        // Rows are gathered into writes of about 1 MiB, and the chunk's last row flushes the rest.
        // Cancelling is looked at once per write, not per row.
        if (buffer.size() >= kWriteBytes || i + 1 == chunk.rows()) {
            if (cancelled_)
                return false;
            if (const int error = WriteAll(fd_, buffer)) {
                error_ = error;
                return false;
            }
            buffer.clear();
        }
        // Counts rows as formatted, so the number may run ahead of what is in the file.
        rows_.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

void TableSaveJob::run()
{
    std::string buffer;
    LocalTimeCache times;
    // The header waits in the buffer and goes out with the first rows.
    AppendTableHeader(buffer, format_);
    bool ok = true;
    for (;;) {
        TableChunk chunk;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return cancelled_ || finishing_ || !queue_.empty(); });
            // An empty queue here means finish() was called, since the wait ends for nothing else
            // but a cancel or a chunk.
            if (cancelled_ || queue_.empty())
                break;
            chunk = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!(ok = writeChunk(chunk, buffer, times)))
            break;
    }
    auto failed = [this, &ok](int error) {
        error_ = error;
        ok = false;
    };
    if (ok && !cancelled_) {
        // Chunks with rows leave the buffer empty, so what remains here is the header of a table
        // that got no rows.
        if (const int error = WriteAll(fd_, buffer))
            failed(error);
    }
    // The rows reach the disk before the name does, so a crash after the rename never leaves a
    // short table under the chosen name.
    if (ok && !cancelled_ && ::fdatasync(fd_) != 0)
        failed(errno);
    // close() stands first in the condition so that it runs in every case; its error, which may be
    // a delayed write error, counts only if nothing went wrong before.
    if (::close(fd_) != 0 && ok && !cancelled_)
        failed(errno);
    fd_ = -1;
    if (ok && !cancelled_ && ::rename(temp_.c_str(), path_.c_str()) != 0)
        failed(errno);
    if (!ok || cancelled_)
        ::unlink(temp_.c_str());
    // Set last, after the file is closed and renamed or removed, so that an ended state means the
    // work on disk is over. A cancel outranks an error.
    state_ = cancelled_ ? State::Cancelled : ok ? State::Saved : State::Failed;
}
