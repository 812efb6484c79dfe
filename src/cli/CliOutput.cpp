/*
 * Turns events into text or JSON lines and writes them out, without waiting when the output is a
 * pipe, socket or terminal. Printer builds a line straight in LineOutput's buffer and ends it; the
 * buffer goes out at 64 KiB, after each line on a terminal, or on Flush and Drain. Large blocks
 * may be formatted by a LineFormatter, so the other printing methods call Sync before they touch
 * the buffer, which keeps lines in call order. A failed write is remembered, and RunStatus turns
 * it into the exit status.
 */
#include "cli/CliOutput.h"

#include "cli/DisplayText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/CliLoop.h"

#include "codec/GbkTable.h"
#include "codec/MessageSettings.h"
#include "codec/PayloadCodec.h"
#include "res/Strings.h"
#include "ui/Clock.h"
#include "ui/SessionTable.h"

namespace {

// A description of the pipe or terminal behind `fd` of our own, without blocking; -1 when the
// system gives none (then `fd` itself is used, polled before each write).
int ReopenWithoutBlocking(int fd)
{
    // O_NONBLOCK belongs to the open file description, which inherited descriptors share; opening
    // the /proc entry makes a new description, where dup would not. O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

LineOutput::LineOutput(int fd) : fd_(fd), lineMode_(::isatty(fd) == 1)
{
    // The extra 4096 bytes let a line of that size follow a backlog just under the limit without a
    // reallocation.
    buffer_.reserve(kBufferBytes + 4096);
    struct stat st {};
    // Without a type the output stays Kind::Whole, written through the given descriptor.
    if (::fstat(fd, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        kind_ = Kind::Socket;
    } else if (S_ISFIFO(st.st_mode) || lineMode_) {
        kind_ = Kind::Stream;
        ownFd_ = ReopenWithoutBlocking(fd);
        if (ownFd_ >= 0)
            fd_ = ownFd_;
        else
            mayBlock_ = true;
    }
}

LineOutput::~LineOutput()
{
    // This takes only what the output accepts at once; a caller that wants the rest written must
    // call Drain before.
    Flush();
    if (ownFd_ >= 0)
        ::close(ownFd_);
}

bool LineOutput::OpenFile(const std::string &path, int &errnum)
{
    // Opened before the old descriptor is closed, so a failure leaves the present output as it
    // was. Bytes still in the buffer go to the new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        errnum = errno;
        return false;
    }
    if (ownFd_ >= 0)
        ::close(ownFd_);
    ownFd_ = fd_ = fd;
    kind_ = Kind::Whole;
    lineMode_ = false;
    mayBlock_ = false;
    return true;
}

void LineOutput::EndLine()
{
    buffer_.push_back('\n');
    EndLines();
}

void LineOutput::EndLines()
{
    // The test is on the unwritten bytes, not on the buffer's size, which may still include a part
    // that has gone out.
    if (lineMode_ || backlog() >= kBufferBytes)
        Flush();
}

// How much of the backlog the next write takes: whole lines only, and into a pipe at most
// kPipeWriteBytes of them (one longer line alone).
size_t LineOutput::nextWrite() const
{
    const size_t left = backlog();
    if (kind_ == Kind::Whole || left <= kPipeWriteBytes)
        return left;
    const std::string_view window(buffer_.data() + start_, kPipeWriteBytes);
    const size_t lastEnd = window.rfind('\n');
    // With 10000 bytes waiting and the last line end of the window at index 4000, 4001 bytes go
    // out and the line begun after it waits for the next write.
    if (lastEnd != std::string_view::npos)
        return lastEnd + 1;
    // No line ends within the window, so the search goes on behind it: an end 5000 bytes after
    // start_ gives 5001, that one line alone. The subtraction turns a buffer position into a
    // count.
    const size_t lineEnd = buffer_.find('\n', start_ + kPipeWriteBytes);
    return lineEnd == std::string::npos ? left : lineEnd + 1 - start_;
}

ssize_t LineOutput::writeSome(size_t count)
{
    const char *from = buffer_.data() + start_;
    // The flags apply to this call alone, so the socket's own blocking mode, which others may
    // share, stays untouched.
    if (kind_ == Kind::Socket)
        return ::send(fd_, from, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (mayBlock_) {
        pollfd p{fd_, POLLOUT, 0};
        // A full output is reported the way a non-blocking write would report it, so Flush needs
        // one rule for both. When poll itself fails, the write below goes ahead and gives the real
        // error.
        if (::poll(&p, 1, 0) == 0) {
            errno = EAGAIN;
            return -1;
        }
    }
    return ::write(fd_, from, count);
}

void LineOutput::compact()
{
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ >= kBufferBytes && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

void LineOutput::Flush()
{
    while (ok_ && backlog() > 0) {
        // A short write just moves start_, so the next round goes on with the first byte not
        // taken, even in the middle of a line.
        const ssize_t n = writeSome(nextWrite());
        if (n > 0) {
            start_ += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            ok_ = false;
            // A write that takes nothing yet reports no error leaves no errno to keep, so EIO
            // stands for it.
            error_ = n < 0 ? errno : EIO;
        }
    }
    // After a failure the backlog is emptied on every call, including text appended since, so the
    // buffer cannot grow and nobody waits for an output that is gone.
    if (!ok_) {
        buffer_.clear();
        start_ = 0;
    }
    compact();
}

bool LineOutput::Drain(int ms)
{
    // One deadline covers all rounds: a reader that takes a little at a time does not extend the
    // wait.
    const int64_t end = MonotonicMs() + ms;
    for (;;) {
        Flush();
        // A failed output also counts as drained, since nothing is left to wait for; ok() tells
        // the two apart.
        if (!ok_ || backlog() == 0)
            return true;
        const int64_t left = end - MonotonicMs();
        if (left <= 0)
            break;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, int(left));
    }
    dropped_ += backlog();
    buffer_.clear();
    start_ = 0;
    return false;
}

const std::string &EventClock::Now()
{
    const std::time_t now = std::time(nullptr);
    // Compared for inequality, so a clock set back also renews the text.
    if (now != second_) {
        second_ = now;
        std::tm local{};
        localtime_r(&now, &local);
        text_ = DateText(local) + ' ' + TimeText(local);
        SetCurrentTimeText(text_);
    }
    return text_;
}

void EventClock::AppendUtc(std::string &out)
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    AppendUtc(out, now);
}

void EventClock::AppendUtc(std::string &out, const timeval &at)
{
    // Only the seconds part is kept; the microseconds are added on each call. An instance must
    // stay with one thread, as this cache has no lock.
    if (at.tv_sec != utcSecond_) {
        utcSecond_ = at.tv_sec;
        std::tm utc{};
        const time_t seconds = at.tv_sec;
        gmtime_r(&seconds, &utc);
        // Six ints of at most 11 characters, five separators and the terminator make 72, so no
        // value is cut.
        char text[80];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        utcText_ = text;
    }
    char micro[16];
    // The zeros matter: 42 microseconds must read ".000042Z", as ".42Z" would be a different time.
    std::snprintf(micro, sizeof micro, ".%06ldZ", long(at.tv_usec));
    out += utcText_;
    out += micro;
}

namespace {

// Who writes the events when --name does not say: the host name and the process id.
std::string DefaultName()
{
    // The last byte is held back from gethostname and stays zero, so a name that fills the buffer
    // is still terminated. On failure the name is just a colon and the process id.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return std::string(host) + ':' + std::to_string(::getpid());
}

}  // namespace

Printer::Printer(LineOutput &out, const CommonOptions &options, EventClock &clock)
    : out_(out),
      clock_(clock),
      codec_(options.codePage),
      hex_(options.hex),
      quiet_(options.quiet),
      json_(options.json),
      verbose_(options.verbose),
      showSent_(options.showSent),
      time_(options.time),
      name_(options.name.empty() ? DefaultName() : options.name)
{
    // Called in the body because it needs name_ set; from here on identity_ holds the name even if
    // no address is ever given.
    SetLocal("");
}

Printer::~Printer()
{
    // Lines still being made are taken here, so the LineOutput must outlive the printer.
    Sync();
}

void Printer::Sync()
{
    if (!Formatting())
        return;
    formatter_->TakeAll(out_.buffer());
    out_.EndLines();
}

namespace {

void AppendMarkNames(std::string &b, DataMarks marks)
{
    if (!marks.any())
        return;
    b += ",\"marks\":[";
    switch (marks.frame) {
    case FrameMark::Complete: break;
    case FrameMark::Incomplete: b += "\"incomplete\""; break;
    case FrameMark::Cut: b += "\"cut\""; break;
    case FrameMark::BadLength: b += "\"bad-length\""; break;
    }
    if (marks.checkBad)
        b += marks.frame == FrameMark::Complete ? "\"check-failed\"" : ",\"check-failed\"";
    b += ']';
}

// A data line after its peer and the blank: the bytes as hex pairs or as the display's text.
void AppendLineBody(std::string &b, bool hex, const TextCodec &codec, const uint8_t *bytes, size_t count)
{
    if (hex)
        AppendPayloadHex(b, bytes, count);
    else
        AppendDisplayText(b, codec, {reinterpret_cast<const char *>(bytes), count});
}

// {"time":"...","event":"<kind>" and the instance's identity; the time is now unless given.
void AppendJsonStart(std::string &b, EventClock &clock, const timeval *at, std::string_view kind,
                     std::string_view identity)
{
    b += "{\"time\":\"";
    if (at)
        clock.AppendUtc(b, *at);
    else
        clock.AppendUtc(b);
    b += "\",\"event\":\"";
    b += kind;
    b += '"';
    // The identity starts with its own comma, so it follows the closing quote directly. The object
    // stays open for the caller's members.
    b += identity;
}

// The JSON object of a data line: its start, the peer, its marks, the count, the hex digits and
// the text.
void AppendJsonDataLine(std::string &b, EventClock &clock, const timeval *at, std::string_view kind,
                        std::string_view identity, std::string_view peer, const uint8_t *bytes, size_t count,
                        DataMarks marks, const TextCodec &codec, std::string &scratch)
{
    AppendJsonStart(b, clock, at, kind, identity);
    Printer::AppendPeer(b, peer);
    AppendMarkNames(b, marks);
    b += ",\"bytes\":";
    b += std::to_string(count);
    b += ",\"hex\":\"";
    AppendHexDigits(b, bytes, count);
    b += "\",\"text\":\"";
    AppendJsonText(b, scratch, codec, {reinterpret_cast<const char *>(bytes), count});
    b += "\"}";
}

}  // namespace

void Printer::DataLines(std::string_view peer, const uint8_t *bytes, size_t count, size_t piece)
{
    if (quiet_)
        return;
    // Lines with --time need the moment and the previous line's time, and a block of one piece
    // gains nothing from a formatter. For 2500 bytes in pieces of 1000 this makes lines of 1000,
    // 1000 and 500 bytes; an empty block makes none. The piece must be above zero, since the loop
    // advances by it.
    if (time_ || count <= piece) {
        for (size_t at = 0; at < count; at += piece)
            Data(peer, bytes + at, std::min(piece, count - at));
        return;
    }
    // A formatter is tied to the piece size it was made with. Its lines are taken before it is
    // replaced, as they come before this block.
    if (formatter_ && formatter_->piece() != piece) {
        Sync();
        formatter_.reset();
    }
    if (!formatter_ && json_) {
        // A JSON line carries the time its block was received, written by each thread's own clock.
        formatter_ = std::make_unique<LineFormatter>(
            [identity = identity_, codec = codec_]() -> LineFormatter::Line {
                auto clock = std::make_shared<EventClock>();
                auto scratch = std::make_shared<std::string>();
                return [clock, scratch, identity, codec](std::string &out, std::string_view from, const uint8_t *data,
                                                         size_t n, const timeval &at) {
                    AppendJsonDataLine(out, *clock, &at, "data", identity, from, data, n, {}, codec, *scratch);
                };
            },
            piece);
    } else if (!formatter_) {
        formatter_ = std::make_unique<LineFormatter>(
            [hex = hex_, codec = codec_]() -> LineFormatter::Line {
                return [hex, codec](std::string &out, std::string_view from, const uint8_t *data, size_t n,
                                    const timeval &) {
                    out += from;
                    out += ' ';
                    AppendLineBody(out, hex, codec, data, n);
                };
            },
            piece);
    }
    timeval now{};
    if (json_)
        ::gettimeofday(&now, nullptr);
    formatter_->Add(peer, bytes, count, now, out_.buffer());
    out_.EndLines();
}

void Printer::SetLocal(const std::string &peerText)
{
    Sync();
    formatter_.reset();  // its JSON lines carry the identity as it was
    identity_ = ",\"name\":\"";
    AppendJsonString(identity_, name_);
    identity_ += '"';
    if (peerText.empty())
        return;
    identity_ += ",\"local\":\"";
    AppendJsonString(identity_, peerText);
    identity_ += '"';
    // The last colon is taken because an IPv6 address has others: "[::1]:7000" gives 7000. Text
    // without a number from 0 to 65535 there simply gets no localPort.
    if (const size_t colon = peerText.rfind(':'); colon != std::string::npos) {
        if (const auto port = ParseInteger(std::string_view(peerText).substr(colon + 1), 0, 65535))
            identity_ += ",\"localPort\":" + std::to_string(*port);
    }
}

void Printer::BeginJson(std::string &b, std::string_view kind, const timeval *at)
{
    // Sync may append finished lines to the output's buffer, so a caller building there must call
    // this before it adds anything of its own line.
    Sync();
    AppendJsonStart(b, clock_, at, kind, identity_);
}

void Printer::AppendPeer(std::string &b, std::string_view peer)
{
    b += ",\"peer\":\"";
    b += peer;
    b += '"';
    if (const size_t colon = peer.rfind(':'); colon != std::string_view::npos) {
        if (const auto port = ParseInteger(peer.substr(colon + 1), 0, 65535)) {
            b += ",\"peerPort\":";
            b += std::to_string(*port);
        }
    }
}

void Printer::Summary(std::string_view fields, double seconds)
{
    // The quiet setting is not asked here, so the summary event appears even when the other events
    // are held back.
    if (!json_)
        return;
    Sync();
    std::string &b = out_.buffer();
    BeginJson(b, "summary");
    char text[32];
    std::snprintf(text, sizeof text, ",\"seconds\":%.6f", seconds);
    b += text;
    b += fields;
    b += '}';
    out_.EndLine();
}

void Printer::Log(std::string_view kind, std::string_view text, std::string_view peer)
{
    // This comes before the quiet test, so with both options the text still reaches standard
    // error.
    if (verbose_)
        PrintError(text);
    if (quiet_)
        return;
    Sync();
    std::string &b = out_.buffer();
    // The two forms differ in content: the text line shows neither kind nor peer, which only the
    // JSON object carries.
    if (json_) {
        BeginJson(b, kind);
        if (!peer.empty())
            AppendPeer(b, peer);
        b += ",\"line\":\"";
        AppendJsonString(b, text);
        b += "\"}";
    } else {
        b += clock_.Now();
        b += ' ';
        b += text;
    }
    out_.EndLine();
}

void Printer::Data(std::string_view peer, const uint8_t *bytes, size_t count, DataMarks marks)
{
    dataLine("data", false, peer, bytes, count, marks);
}

void Printer::Sent(std::string_view peer, std::string_view bytes)
{
    if (showSent_)
        dataLine("sent", true, peer, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

void Printer::dataLine(std::string_view kind, bool sent, std::string_view peer, const uint8_t *bytes, size_t count,
                       DataMarks marks)
{
    if (quiet_)
        return;
    Sync();
    std::string &b = out_.buffer();
    if (json_) {
        // Here text_ serves as the scratch string, and the null time makes the line carry the
        // present one.
        AppendJsonDataLine(b, clock_, nullptr, kind, identity_, peer, bytes, count, marks, codec_, text_);
    } else {
        if (time_) {
            const int64_t now = WallClockMicros();
            // The earlier times are passed before they are updated, so the line can be set against
            // the one before it. Zero means no line yet: firstMicros_ is set by the first line and
            // then stays, while previousMicros_ follows each line.
            AppendLineTime(b, *time_, now, firstMicros_, previousMicros_);
            b += ' ';
            firstMicros_ = firstMicros_ ? firstMicros_ : now;
            previousMicros_ = now;
        }
        if (sent) {
            b += str::kSentMark;
            b += ' ';
        }
        b += peer;
        if (marks.any())
            b += MessageMarks(marks.frame, marks.checkBad);
        b += ' ';
        AppendLineBody(b, hex_, codec_, bytes, count);
    }
    out_.EndLine();
}

void Printer::Note(std::string_view kind, std::string_view text)
{
    if (quiet_)
        return;
    Sync();
    std::string &b = out_.buffer();
    if (json_) {
        BeginJson(b, kind);
        b += ",\"line\":\"";
        AppendJsonString(b, text);
        b += "\"}";
    } else {
        b += text;
    }
    out_.EndLine();
}

namespace {

// The length of the run from `from` that needs no change (no control character): it is appended
// in one go.
size_t PlainRun(std::string_view text, size_t from)
{
    size_t i = from;
    for (; i < text.size(); ++i) {
        // Compared as unsigned, so the bytes of a multi-byte UTF-8 character, all 0x80 or above,
        // count as plain and are not split.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            break;
    }
    return i - from;
}

}  // namespace

void AppendDisplayForm(std::string &out, std::string_view utf8)
{
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (const size_t run = PlainRun(utf8, i)) {
            out.append(utf8.substr(i, run));
            // This lands on the control character that ended the run, and the loop's own step
            // passes it. "a\r\nb\tc" gives "a↵b c": the LF is skipped together with its CR, while
            // LF followed by CR would draw two signs.
            i += run;
            if (i == utf8.size())
                break;
        }
        const char c = utf8[i];
        if (c == '\r' || c == '\n') {
            out += "\u21B5";
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
        } else if (c == '\t') {
            out.push_back(' ');
        } else {
            out += "\u00B7";
        }
    }
}

namespace {

// Whether any of the eight bytes is below `limit` (at most 0x80), or equal to `value`: the borrow
// of a subtraction reaches the top bit of the first such byte (later ones may be wrong, the
// answer is not).
bool AnyBelow(uint64_t word, uint8_t limit)
{
    // For a limit of 0x20, byte 0x1F becomes 0xFF and its top bit is set, while 0x41 becomes 0x21
    // and is not. The term with ~word leaves out bytes of 0x80 and above, whose top bit was set
    // already.
    return ((word - EveryByte(limit)) & ~word & EveryByte(0x80)) != 0;
}

bool AnyEqual(uint64_t word, uint8_t value)
{
    // The exclusive or turns an equal byte into zero, the only value below 1.
    return AnyBelow(word ^ EveryByte(value), 1);
}

// What a byte becomes inside a JSON string: 0 itself, else the character after the backslash
// ('u' for \u00XX).
constexpr std::array<char, 256> MakeJsonEscapes()
{
    std::array<char, 256> escapes{};
    for (size_t c = 0; c < 0x20; ++c)
        escapes[c] = 'u';
    // The order counts: the named escapes for line feed, CR and tab replace the 'u' the loop gave
    // them. Byte 0 has 'u' as well, so a table entry of 0 can only mean unchanged.
    escapes[0x7F] = 'u';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    escapes['\n'] = 'n';
    escapes['\r'] = 'r';
    escapes['\t'] = 't';
    return escapes;
}

constexpr std::array<char, 256> kJsonEscapes = MakeJsonEscapes();

// What each byte value becomes inside a JSON string, as it lies in the output (at most six
// bytes, \u00XX), and its length: the escape of any byte is one eight-byte copy.
struct JsonForm {
    char bytes[8];
    uint8_t length;
};

constexpr std::array<JsonForm, 256> MakeJsonForms()
{
    constexpr char digits[] = "0123456789abcdef";
    std::array<JsonForm, 256> forms{};
    for (size_t c = 0; c < forms.size(); ++c) {
        JsonForm &form = forms[c];
        const char escape = kJsonEscapes[c];
        if (escape == 0) {
            form.bytes[0] = char(c);
            form.length = 1;
        } else if (escape != 'u') {
            form.bytes[0] = '\\';
            form.bytes[1] = escape;
            form.length = 2;
        } else {
            const char text[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
            std::copy(text, text + 6, form.bytes);
            form.length = 6;
        }
    }
    return forms;
}

constexpr std::array<JsonForm, 256> kJsonForms = MakeJsonForms();

#if defined(__SSE2__)
// The bytes of a 16-byte block that a JSON string cannot hold as they are (a control character,
// DEL, a quote or a backslash), one bit each.
unsigned JsonBadBytes(__m128i block)
{
    // SSE2 has no unsigned "less than" for bytes; the minimum with 0x1F equals the byte exactly
    // when it is at most 0x1F. A signed comparison would also catch UTF-8 bytes from 0x80 up.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    const __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F)), _mm_cmpeq_epi8(block, _mm_set1_epi8('"'))),
        _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(control, other)));
}
#endif

}  // namespace

void AppendJsonString(std::string &out, std::string_view utf8)
{
    const size_t start = out.size();
    // Ten input bytes reserve 60 + 8. Each byte read moves the output by at most six, so the room
    // left is at least six times the unread bytes plus eight, enough for each wide store below.
    // The input must not be a view into `out`, as the resize may move it.
    out.resize(start + 6 * utf8.size() + sizeof JsonForm::bytes);  // \u00XX is the longest a byte becomes
    char *to = out.data() + start;
    auto p = reinterpret_cast<const unsigned char *>(utf8.data());
    const unsigned char *const end = p + utf8.size();
    while (p < end) {
        // The plain bytes before the first one to escape are copied in one block of 16 (or 8)
        // whatever their number; the output has the room, and what lies past them is written over.
#if defined(__SSE2__)
        if (end - p >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const unsigned bad = JsonBadBytes(block);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), block);
            // Bit 0 is the first byte, so the trailing zeros count the plain bytes: a quote in
            // third place gives 2. The table step below then writes its escape over the rest of
            // the block.
            const int plain = bad ? std::countr_zero(bad) : 16;
            p += plain;
            to += plain;
            if (plain == 16)
                continue;
        } else
#endif
            if (end - p >= 8) {
            const uint64_t word = LoadWord(p);
            if (!(AnyBelow(word, 0x20) || AnyEqual(word, 0x7F) || AnyEqual(word, '"') || AnyEqual(word, '\\'))) {
                std::memcpy(to, p, 8);
                p += 8;
                to += 8;
                continue;
            }
        }
        // Reached with a byte to escape, with a word that has one somewhere, or with the last few
        // bytes. One byte is taken, plain or not, and the loop tries the wide steps again.
        const JsonForm &form = kJsonForms[*p++];
        std::memcpy(to, form.bytes, sizeof form.bytes);
        to += form.length;
    }
    // Cuts off the unused reserve, so only the text really produced stays.
    out.resize(size_t(to - out.data()));
}

void AppendHexDigits(std::string &out, const uint8_t *bytes, size_t count)
{
    const size_t start = out.size();
    out.resize(start + 2 * count);
    WriteHexDigits(bytes, count, out.data() + start);
}

int RunStatus(const LineOutput &out, int status)
{
    if (out.ok() || out.error() == EPIPE)
        return status;
    PrintError(std::string("standard output: ") + std::strerror(out.error()));
    // A run that had already failed keeps its own status; only a successful one is turned into a
    // failure.
    return status == kExitDone ? kExitFailure : status;
}

void WriteError(std::string_view text)
{
    // Standard error's own description without blocking where one can be had, kept for the run.
    static LineOutput error(2);
    error.buffer().append(text);
    error.Drain(1000);  // stalled too: the text is dropped rather than the run frozen
}

void PrintSummary(long long rx, long long tx)
{
    WriteError("RX:" + std::to_string(rx) + " TX:" + std::to_string(tx) + "\n");
}

void PrintError(std::string_view message)
{
    WriteError("norvale-cli: " + std::string(message) + "\n");
}

int UsageError(std::string_view command, std::string_view message)
{
    PrintError(message);
    WriteError(command.empty() ? std::string("Try 'norvale-cli --help'.\n")
                               : "Try 'norvale-cli " + std::string(command) + " --help'.\n");
    // Returned so that a caller can report the error and give the status in one statement.
    return kExitUsage;
}
