/*
 * Opens a serial line in raw mode and moves bytes over it with ioctls, read and write. Open closes
 * what was there, takes the device exclusively, puts the settings on through ApplySerialSettings
 * and raises the modem lines; the members are filled in once those checks have passed. Send writes
 * straight to the line while the out-queue is empty and leaves the rest for FlushPending, which
 * the owner calls when the line takes bytes again. A negative fd_ marks a closed port, and the
 * methods that touch the line test it first. The free functions turn settings into text and back,
 * and open failures into messages.
 */
#include "net/SerialPort.h"

// termios2 (any rate through BOTHER) lives in the kernel's header, which clashes with glibc's
// <termios.h>: this file uses the ioctls alone.
#include <asm/termbits.h>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "net/SystemError.h"
#include "res/Strings.h"

namespace {
// A word and its enum value as an int, so that one pair of lookup templates serves both parity and
// flow control.
struct WordOf {
    const char *word;
    int value;
};
constexpr WordOf kParityWords[] = {{"none", int(SerialParity::None)},
                                   {"odd", int(SerialParity::Odd)},
                                   {"even", int(SerialParity::Even)},
                                   {"mark", int(SerialParity::Mark)},
                                   {"space", int(SerialParity::Space)}};
constexpr WordOf kFlowWords[] = {
    {"none", int(SerialFlow::None)}, {"rtscts", int(SerialFlow::RtsCts)}, {"xonxoff", int(SerialFlow::XonXoff)}};

// Exact, case-sensitive match: "odd" is found, "Odd" is not.
template <size_t N>
std::optional<int> valueOf(const WordOf (&table)[N], std::string_view word)
{
    for (const WordOf &entry : table)
        if (word == entry.word)
            return entry.value;
    return std::nullopt;
}

// The pointer is to a literal in the table, so it stays good for the life of the process; a value
// outside the table gives an empty string, not null.
template <size_t N>
const char *wordOf(const WordOf (&table)[N], int value)
{
    for (const WordOf &entry : table)
        if (entry.value == value)
            return entry.word;
    return "";
}

// Replaces the first occurrence of the marker alone; a text without the marker comes back
// unchanged.
std::string replaceArg(std::string text, std::string_view marker, const std::string &value)
{
    if (const size_t at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), value);
    return text;
}

// Anything outside 5..7 becomes CS8, so the range has to be checked beforehand, as
// ApplySerialSettings does.
tcflag_t sizeFlag(int bits)
{
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

SerialOpenError classifyOpenError(int error)
{
    switch (error) {
    case EBUSY: return SerialOpenError::InUse;
    case EACCES:
    case EPERM: return SerialOpenError::NoPermission;
    case ENOTTY: return SerialOpenError::NotATty;
    case ENOENT:
    case ENODEV:
    case ENXIO: return SerialOpenError::NoDevice;
    default: return SerialOpenError::Other;
    }
}

// Writes the code on success too (0), so a caller's variable never keeps an older error; `out` may
// be null.
bool report(int error, int *out)
{
    if (out)
        *out = error;
    return error == 0;
}

// Unix98 pty slaves have majors 136 to 143.
bool isPtySlave(int fd)
{
    struct stat st {};
    // st_rdev is the number of the device the node stands for; st_dev would be the filesystem that
    // holds the node.
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

// Errors after which the descriptor is of no more use. EAGAIN is not among them, so Read reports
// an idle line as Nothing.
bool isGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}
}  // namespace

std::string SerialSettingsText(const SerialSettings &settings)
{
    // Indexed by the enum's value, so the letters must stay in the order of SerialParity: Even is
    // 2 and gives 'E', as in "9600 7E1".
    static constexpr char kParityLetters[] = "NOEMS";
    std::string text = std::to_string(settings.baud) + ' ' + std::to_string(settings.dataBits) +
                       kParityLetters[int(settings.parity)] + std::to_string(settings.stopBits);
    if (settings.flow == SerialFlow::RtsCts)
        text += " RTS/CTS";
    else if (settings.flow == SerialFlow::XonXoff)
        text += " XON/XOFF";
    return text;
}

std::optional<SerialParity> ParseSerialParity(std::string_view word)
{
    if (const auto value = valueOf(kParityWords, word))
        return SerialParity(*value);
    return std::nullopt;
}

std::optional<SerialFlow> ParseSerialFlow(std::string_view word)
{
    if (const auto value = valueOf(kFlowWords, word))
        return SerialFlow(*value);
    return std::nullopt;
}

const char *SerialParityWord(SerialParity parity)
{
    return wordOf(kParityWords, int(parity));
}

const char *SerialFlowWord(SerialFlow flow)
{
    return wordOf(kFlowWords, int(flow));
}

std::optional<unsigned> ParseSerialBaud(std::string_view text)
{
    unsigned value = 0;
    const char *end = text.data() + text.size();
    // from_chars takes neither blanks nor a plus sign, and stops at the first non-digit: "9600x"
    // leaves `stop` before `end` and is refused, while 5000000000 fails as out of range for an
    // unsigned.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0 || value > 4000000)
        return std::nullopt;
    return value;
}

// The rate has no upper bound here; the 4,000,000 limit is ParseSerialBaud's and holds for typed
// text.
bool SerialSettingsValid(const SerialSettings &settings)
{
    return settings.baud > 0 && settings.dataBits >= 5 && settings.dataBits <= 8 &&
           (settings.stopBits == 1 || settings.stopBits == 2);
}

std::string SerialOpenMessage(const std::string &device, const SerialOpenResult &result)
{
    const char *form = str::kSerialOpenFailed;
    switch (result.error) {
    case SerialOpenError::InUse: form = str::kSerialInUse; break;
    case SerialOpenError::NoPermission: form = str::kSerialNoPermission; break;
    case SerialOpenError::NotATty: form = str::kSerialNotTty; break;
    case SerialOpenError::NoDevice: form = str::kSerialNoDevice; break;
    case SerialOpenError::BadSettings: form = str::kSerialBadSettings; break;
    case SerialOpenError::None:
    case SerialOpenError::Other: break;
    }
    return replaceArg(replaceArg(form, "%1", device), "%2", SystemErrorText(result.errnum));
}

int ApplySerialSettings(int fd, const SerialSettings &settings)
{
    if (!SerialSettingsValid(settings))
        return EINVAL;
    termios2 tio{};
    // Starts from the current state, so flags that are not named below keep what the device had.
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    // Raw: every byte as it came, nothing echoed, translated or taken as a signal.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Fields must be cleared before new values are or-ed in: CS5 is 0, so without this a line at
    // CS8 would stay at 8 bits when 5 are asked for.
    tio.c_cflag &= ~tcflag_t(CBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a device that never raises it can still be used; CREAD
    // turns the receiver on. BOTHER makes the driver take the rate from c_ospeed.
    tio.c_cflag |= CREAD | CLOCAL | BOTHER | sizeFlag(settings.dataBits);
    tio.c_cflag &= ~tcflag_t(CBAUD << IBSHIFT);  // the input rate follows the output rate
    tio.c_cflag |= tcflag_t(BOTHER) << IBSHIFT;
    tio.c_ispeed = tio.c_ospeed = settings.baud;
    switch (settings.parity) {
    case SerialParity::None: break;
    case SerialParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case SerialParity::Even: tio.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant, and PARODD chooses which: set for mark (1), clear
    // for space (0).
    case SerialParity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SerialParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings.flow == SerialFlow::RtsCts)
        tio.c_cflag |= CRTSCTS;
    else if (settings.flow == SerialFlow::XonXoff)
        tio.c_iflag |= IXON | IXOFF;
    // Read depends on this pair: with VMIN 0 an idle line could read 0 bytes and be taken for a
    // hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    // Drivers take what they can and keep quiet about the rest (mark/space parity on many USB
    // adapters): read back what holds. A pty carries bytes, not frames, and recent kernels keep
    // it at 8 bits without parity whatever is asked, so there only the rest is checked.
    termios2 held{};
    if (::ioctl(fd, TCGETS2, &held) != 0)
        return errno;
    // The rate is left out of the comparison, so a driver that settles on a nearby one is not
    // refused here; XON/XOFF lives in c_iflag and is not compared either.
    const tcflag_t checked = CMSPAR | CSTOPB | CRTSCTS | (isPtySlave(fd) ? 0 : CSIZE | PARENB | PARODD);
    if ((held.c_cflag & checked) != (tio.c_cflag & checked))
        return EINVAL;
    return 0;
}

SerialOpenResult SerialPort::Open(const std::string &path, const SerialSettings &settings)
{
    Close();
    // O_NONBLOCK also keeps the open itself from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return {classifyOpenError(error), error};
    }
    // The errno is passed as an argument, so it is read before close() can overwrite it.
    auto fail = [fd](SerialOpenError kind, int error) {
        ::close(fd);
        return SerialOpenResult{kind, error};
    };
    if (!::isatty(fd))
        return fail(SerialOpenError::NotATty, ENOTTY);
    // Exclusive from here on: a second open by anyone without CAP_SYS_ADMIN gets EBUSY.
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(SerialOpenError::Other, errno);
    if (const int error = ApplySerialSettings(fd, settings); error != 0)
        return fail(SerialOpenError::BadSettings, error);
    ::ioctl(fd, TCFLSH, TCIOFLUSH);  // bytes from before this open are not this session's
    // Set before the modem lines are raised, since setModemLine works on fd_; a failure above
    // leaves the port closed.
    fd_ = fd;
    path_ = path;
    settings_ = settings;
    SetDtr(true);  // a pty has no modem lines: nothing to raise there
    SetRts(true);
    return {};
}

// settings_ follows only when the new values passed the read-back, so settings() goes on giving
// the last accepted ones after a refusal.
bool SerialPort::Apply(const SerialSettings &settings, int *error)
{
    const int result = fd_ < 0 ? EBADF : ApplySerialSettings(fd_, settings);
    if (result == 0)
        settings_ = settings;
    return report(result, error);
}

// May be called on a closed port. path_ and settings_ keep their values, so the owner can still
// name the port or open it again.
void SerialPort::Close()
{
    pending_.clear();
    if (fd_ < 0)
        return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

// `size` must be at least 1: a read of 0 bytes returns 0, which counts as Gone.
SerialRead SerialPort::Read(uint8_t *buffer, size_t size, size_t &n)
{
    n = 0;
    if (fd_ < 0)
        return SerialRead::Gone;
    ssize_t got = 0;
    do
        got = ::read(fd_, buffer, size);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
        n = size_t(got);
        return SerialRead::Data;
    }
    // A raw terminal with VMIN 1 reads 0 only once it is hung up.
    if (got == 0 || isGoneError(errno))
        return SerialRead::Gone;
    return SerialRead::Nothing;
}

SendOutcome SerialPort::Send(std::string_view bytes)
{
    SendOutcome outcome;
    if (fd_ < 0)
        return outcome;
    // Judged on the whole call before a byte is written, even when the queue is empty: with
    // 4,194,300 bytes waiting, 10 more would pass 4,194,304 and are refused together.
    if (pending_.size() + bytes.size() > kMaxPendingBytes) {
        outcome.refused = true;
        return outcome;
    }
    size_t taken = 0;
    // With older bytes still queued, a direct write would overtake them. Of 100 bytes where the
    // line takes 64 and then gives EAGAIN, `taken` is 64 and 36 are queued.
    if (pending_.empty()) {
        while (taken < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + taken, bytes.size() - taken);
            if (n > 0) {
                taken += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return outcome;  // gone: its read side says so
        }
    }
    outcome.taken = taken;
    outcome.queued = bytes.size() - taken;
    pending_.append(bytes.substr(taken));
    return outcome;
}

size_t SerialPort::FlushPending()
{
    size_t total = 0;
    while (fd_ >= 0 && !pending_.empty()) {
        const std::string_view front = pending_.front();
        const ssize_t n = ::write(fd_, front.data(), front.size());
        if (n > 0) {
            // Drops just what write accepted, so a partial write goes on at the right byte in the
            // next round.
            pending_.consume(size_t(n));
            total += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN keeps the queue for the next call. After another error the bytes are dropped, or
        // HasPending would hold the owner waiting on a dead line.
        if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            pending_.clear();
        break;
    }
    return total;
}

bool SerialPort::setModemLine(int bit, bool on, int *error)
{
    if (fd_ < 0)
        return report(EBADF, error);
    // TIOCMBIS and TIOCMBIC touch only the bits in the mask, so DTR and RTS change independently.
    return report(::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : errno, error);
}

bool SerialPort::BeginBreak(int *error)
{
    if (fd_ < 0)
        return report(EBADF, error);
    return report(::ioctl(fd_, TIOCSBRK) == 0 ? 0 : errno, error);
}

bool SerialPort::EndBreak(int *error)
{
    if (fd_ < 0)
        return report(EBADF, error);
    return report(::ioctl(fd_, TIOCCBRK) == 0 ? 0 : errno, error);
}

// Sleeps in the caller's thread. When the break cannot begin there is no wait; otherwise the
// result is EndBreak's, so true means that the line was released again.
bool SerialPort::SendBreak(int ms, int *error)
{
    if (!BeginBreak(error))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return EndBreak(error);
}
