#include "pages/CDlg_Serial.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "codec/DataCommandFile.h"
#include "codec/TextCodec.h"
#include "net/SystemError.h"
#include "pages/ClientRecording.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "traffic/PageMessages.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {
// The serial page's rows are the client's stored commands: one more section in datacmd.ini
// would change a file other tools and older versions read.
// Its rows come from the client's section of datacmd.ini; the client's message settings are its own.
constexpr TrafficPageIds kIds{id::serial::kTraffic, DataCommandPage::Client, false};

using namespace id::serial;

QString errorText(int error)
{
    return QString::fromStdString(SystemErrorText(error));
}
}  // namespace

void SerialDeviceCombo::showPopup()
{
    emit aboutToPopUp();
    QComboBox::showPopup();
}

CDlg_Serial::CDlg_Serial(QWidget *parent, std::string settingsPath, std::string devRoot)
    : TrafficPage(tmpl::kSerial170, kIds, parent),
      settingsFile_(std::move(settingsPath)),
      devRoot_(std::move(devRoot)),
      // Always GBK, as the servers' fixed replies are, whatever code page the rows use.
      fixedReply_(TextCodec("GBK").encode(str::kSerialFixedReply))
{
    breakTimer_.setSingleShot(true);
    connect(&breakTimer_, &QTimer::timeout, this, &CDlg_Serial::endBreak);
}

CDlg_Serial::~CDlg_Serial()
{
    dropWatches();  // before the port closes the descriptor they watch
    monitorWatch_.reset();
    if (breakTimer_.isActive())
        port_.EndBreak();
}

QWidget *CDlg_Serial::createCustomControl(const ControlTemplate &c, QWidget *parent)
{
    if (c.id != kDevice)
        return nullptr;
    auto *combo = new SerialDeviceCombo(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

void CDlg_Serial::OnInitDialog()
{
    TrafficPage::OnInitDialog();
    device_ = Ctl<SerialDeviceCombo>(this, kDevice);
    baud_ = Ctl<QComboBox>(this, kBaud);
    dataBits_ = Ctl<QComboBox>(this, kDataBits);
    parity_ = Ctl<QComboBox>(this, kParity);
    stopBits_ = Ctl<QComboBox>(this, kStopBits);
    flow_ = Ctl<QComboBox>(this, kFlow);
    dtr_ = Ctl<QCheckBox>(this, kDtr);
    rts_ = Ctl<QCheckBox>(this, kRts);
    autoReply_ = Ctl<QCheckBox>(this, kAutoReply);
    echoReply_ = Ctl<QRadioButton>(this, kEchoReply);
    Ctl<QRadioButton>(this, kDataReply)->setChecked(true);
    setAutoReplyBox(autoReply_);

    for (unsigned baud : kStandardBauds)
        baud_->addItem(QString::number(baud));
    baud_->lineEdit()->setValidator(new QIntValidator(1, 4000000, baud_));
    for (int bits = 5; bits <= 8; ++bits)
        dataBits_->addItem(QString::number(bits));
    for (const char *name : str::kSerialParityNames)
        parity_->addItem(S(name));
    stopBits_->addItems({QStringLiteral("1"), QStringLiteral("2")});
    for (const char *name : str::kSerialFlowNames)
        flow_->addItem(S(name));
    showSettings({});

    connect(Ctl<QPushButton>(this, kOpen), &QPushButton::clicked, this, &CDlg_Serial::OpenPort);
    connect(Ctl<QPushButton>(this, kClose), &QPushButton::clicked, this, &CDlg_Serial::ClosePort);
    connect(Ctl<QPushButton>(this, kBreak), &QPushButton::clicked, this, &CDlg_Serial::SendBreak);
    connect(dtr_, &QCheckBox::clicked, this, [this](bool on) { setModemLine(true, on); });
    connect(rts_, &QCheckBox::clicked, this, [this](bool on) { setModemLine(false, on); });
    connect(autoReply_, &QCheckBox::clicked, this,
            [this](bool checked) { Ctl<QWidget>(this, kHexSend)->setEnabled(!checked); });
    connect(device_, &SerialDeviceCombo::aboutToPopUp, this, &CDlg_Serial::RefreshDevices);
    // The line is one stream: framed messages, rules' replies and the page's own reply share it.
    messages().setAnswers(
        [this](int, std::string_view bytes) {
            if (port_.IsOpen())
                sendToDevice(bytes);
        },
        [this](int, std::string_view message) { autoReply(message); },
        [this] { return autoReply_->isChecked() || messages().hasRules(); });
    connect(device_, &QComboBox::currentTextChanged, this, [this] {
        if (!port_.IsOpen())
            loadDeviceSettings(devicePath());
    });

    RefreshDevices();
    const QString last = QString::fromStdString(settingsFile_.LastDevice());
    if (!last.isEmpty())
        device_->setEditText(last);
    else if (device_->count() > 0)
        device_->setCurrentIndex(0);
    setLineControlsEnabled(false);

    // Devices plugged in or pulled while the page is up show in the list at once.
    monitor_ = std::make_unique<SerialMonitor>(devRoot_);
    if (monitor_->fd() >= 0)
        monitorWatch_ = std::make_unique<SocketWatch>(
            monitor_->fd(), SocketWatch::Kind::Read,
            [this] {
                if (monitor_->Drain())
                    RefreshDevices();
            },
            *this);
}

void CDlg_Serial::RefreshDevices()
{
    const QString typed = device_->currentText();
    const QSignalBlocker quiet(device_);
    device_->clear();
    for (const SerialDeviceInfo &info : ListSerialDevices(devRoot_))
        device_->addItem(QString::fromStdString(info.describe()));
    device_->setEditText(typed);
}

QString CDlg_Serial::devicePath() const
{
    // A list line is the path, then "  details" or " -> target".
    QString text = device_->currentText().trimmed();
    for (const QString &separator : {QStringLiteral("  "), QStringLiteral(" -> ")})
        if (const qsizetype at = text.indexOf(separator); at > 0)
            text.truncate(at);
    return text;
}

std::optional<SerialDeviceSettings> CDlg_Serial::chosenSettings() const
{
    const std::optional<unsigned> baud = ParseSerialBaud(baud_->currentText().trimmed().toStdString());
    if (!baud)
        return std::nullopt;
    SerialDeviceSettings settings;
    settings.line = {*baud, 5 + dataBits_->currentIndex(), SerialParity(parity_->currentIndex()),
                     1 + stopBits_->currentIndex(), SerialFlow(flow_->currentIndex())};
    settings.dtr = dtr_->isChecked();
    settings.rts = rts_->isChecked();
    return settings;
}

void CDlg_Serial::showSettings(const SerialDeviceSettings &settings)
{
    baud_->setEditText(QString::number(settings.line.baud));
    dataBits_->setCurrentIndex(settings.line.dataBits - 5);
    parity_->setCurrentIndex(int(settings.line.parity));
    stopBits_->setCurrentIndex(settings.line.stopBits - 1);
    flow_->setCurrentIndex(int(settings.line.flow));
    dtr_->setChecked(settings.dtr);
    rts_->setChecked(settings.rts);
}

void CDlg_Serial::loadDeviceSettings(const QString &device)
{
    if (const auto remembered = settingsFile_.Find(device.toStdString()))
        showSettings(*remembered);
}

// Remembering is a convenience: a settings file that cannot be written costs one log line, not
// the port.
void CDlg_Serial::rememberSettings()
{
    const std::optional<SerialDeviceSettings> settings = chosenSettings();
    if (!settings || peer_.isEmpty())
        return;
    if (const int error = settingsFile_.Remember(peer_.toStdString(), *settings); error != 0)
        AppendLogLine(LogLine(QString::fromStdString(settingsFile_.path()) + QStringLiteral(": ") + errorText(error)));
}

// While open the line keeps the settings it was opened with: the list and the frame controls
// are greyed; DTR, RTS and the break act on the open line.
void CDlg_Serial::setLineControlsEnabled(bool open)
{
    for (int id : {kDevice, kBaud, kDataBits, kParity, kStopBits, kFlow, kOpen})
        Ctl<QWidget>(this, id)->setEnabled(!open);
    for (int id : {kClose, kBreak})
        Ctl<QWidget>(this, id)->setEnabled(open && !breakTimer_.isActive());
}

void CDlg_Serial::OpenPort()
{
    if (port_.IsOpen())
        return;
    const QString device = devicePath();
    if (device.isEmpty()) {
        pageMessage(S(str::kParamsIncomplete));
        return;
    }
    const std::optional<SerialDeviceSettings> settings = chosenSettings();
    if (!settings) {
        pageMessage(S(str::kSerialBadBaud).arg(baud_->currentText()));
        return;
    }
    const SerialOpenResult result = port_.Open(device.toStdString(), settings->line);
    if (!result.ok()) {
        const QString text = QString::fromStdString(SerialOpenMessage(device.toStdString(), result));
        AppendLogLine(LogLine(text));
        pageMessage(text);
        return;
    }
    peer_ = device;
    queueFull_ = false;
    // The port raised both lines; a line the user wants low goes low now. A device without
    // modem lines (a pty) has nothing to lower and says so only when asked to.
    if (!settings->dtr)
        setModemLine(true, false);
    if (!settings->rts)
        setModemLine(false, false);
    rememberSettings();
    recording_.stop();
    if (pageMessage(S(str::kRecordQuestion), S(str::kTcpServerCaption), PromptIcon::Exclamation,
                    PromptButtons::YesNo) == PromptAnswer::Yes)
        startRecording();
    watchReads();
    AppendLogLine(
        LogLine(S(str::kSerialOpened).arg(peer_, QString::fromStdString(SerialSettingsText(settings->line)))));
    setLineControlsEnabled(true);
}

void CDlg_Serial::ClosePort()
{
    if (!port_.IsOpen())
        return;
    StopTimedSend();
    if (breakTimer_.isActive()) {
        breakTimer_.stop();
        port_.EndBreak();
    }
    dropWatches();
    messages().closed(kStreamId);
    port_.Close();
    recording_.stop();
    AppendLogLine(LogLine(S(str::kSerialClosed).arg(peer_)));
    setLineControlsEnabled(false);
}

// The device went away under the open port (unplugged, a pty's far end closed): the port is
// closed first, so that however many events follow there is one log line and one box.
void CDlg_Serial::deviceGone()
{
    StopTimedSend();
    breakTimer_.stop();
    // From inside the hand-off's own batch: it goes once the batch has returned.
    reader_.Stop();
    QTimer::singleShot(0, this, [done = std::shared_ptr<WorkerQueue<ReadEvent>>(std::move(reads_))] {});
    writer_.reset();
    messages().closed(kStreamId);
    port_.Close();
    recording_.stop();
    setLineControlsEnabled(false);
    const QString text = S(str::kSerialGone).arg(peer_);
    AppendLogLine(LogLine(text));
    pageMessage(text);
    RefreshDevices();
}

void CDlg_Serial::setModemLine(bool dtr, bool on)
{
    rememberSettings();
    if (!port_.IsOpen())
        return;  // applied at the next open
    int error = 0;
    if (dtr ? port_.SetDtr(on, &error) : port_.SetRts(on, &error))
        return;
    const QString text =
        S(str::kSerialLineFailed).arg(peer_, S(dtr ? str::kSerialDtr : str::kSerialRts), errorText(error));
    AppendLogLine(LogLine(text));
    pageMessage(text);
}

// The line is held at break for its time without blocking the window; the button waits meanwhile.
void CDlg_Serial::SendBreak()
{
    if (!port_.IsOpen()) {
        pageMessage(S(str::kSerialNotOpen));
        return;
    }
    if (breakTimer_.isActive())
        return;
    int error = 0;
    if (!port_.BeginBreak(&error)) {
        const QString text = S(str::kSerialBreakFailed).arg(peer_, errorText(error));
        AppendLogLine(LogLine(text));
        pageMessage(text);
        return;
    }
    breakTimer_.start(SerialPort::kBreakMs);
    Ctl<QWidget>(this, kBreak)->setEnabled(false);
}

void CDlg_Serial::endBreak()
{
    if (port_.IsOpen()) {
        port_.EndBreak();
        AppendLogLine(LogLine(S(str::kSerialBreakSent).arg(peer_).arg(SerialPort::kBreakMs)));
    }
    setLineControlsEnabled(port_.IsOpen());
    emit breakFinished();
}

void CDlg_Serial::startRecording()
{
    const QString header =
        S(str::kSerialRecordingHeader).arg(peer_, QString::fromStdString(SerialSettingsText(port_.settings())));
    if (const auto failure =
            recording_.start(RecordingPath(CurrentDirectory(), str::kSerialRecordingFileName), header.toStdString()))
        pageMessage(*failure);
}

void CDlg_Serial::watchReads()
{
    reads_ =
        std::make_unique<WorkerQueue<ReadEvent>>([this](std::vector<ReadEvent> &batch) { takeReads(batch); }, *this);
    WorkerQueue<ReadEvent> *reads = reads_.get();
    reader_.Start(
        port_,
        [reads](std::vector<std::string> chunks) {
            reads->push({std::move(chunks), false, WallClockMicros()});
        },
        [reads] {
            reads->push({{}, true});
        });
    writer_ = std::make_unique<SocketWatch>(
        port_.fd(), SocketWatch::Kind::Write, [this] { onWritable(); }, *this);
}

// The reader first (it may be inside a read of the descriptor), then the hand-off with what it
// still held: a closed port shows nothing more.
void CDlg_Serial::dropWatches()
{
    reader_.Stop();
    reads_.reset();
    writer_.reset();
}

void CDlg_Serial::takeReads(std::vector<ReadEvent> &batch)
{
    size_t taken = 0;
    for (ReadEvent &event : batch) {
        if (event.gone) {
            deviceGone();
            return;  // the hand-off is gone with the port
        }
        for (const std::string &chunk : event.chunks) {
            received(reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size(), event.micros);
            taken += chunk.size();
            if (!port_.IsOpen())
                return;  // closed meanwhile (a box's answer cannot: batches wait for boxes)
        }
    }
    reader_.Taken(taken);
}

// Framing switched on (or reply rules given), reads become messages there; otherwise one read is
// one line, answered as 自动回复 says.
void CDlg_Serial::received(const uint8_t *bytes, size_t count, int64_t micros)
{
    if (messages().active()) {
        AddRxBytes(int64_t(count));
        messages().received(kStreamId, peer_, bytes, count);
        return;
    }
    ShowReceivedData(bytes, count, peer_, micros);
    if (autoReply_->isChecked())
        autoReply({reinterpret_cast<const char *>(bytes), count});
}

// Every line shown of what the device sent is recorded too, a framed message as its line.
void CDlg_Serial::ShowReceivedLine(const uint8_t *bytes, size_t count, const QString &peerText)
{
    TrafficPage::ShowReceivedLine(bytes, count, peerText);
    if (recording_.on())
        recording_.append(QByteArray(str::kHeaderSerialToPc) + display()->lines()->lineBytes(0));
}

void CDlg_Serial::autoReply(std::string_view message)
{
    if (!port_.IsOpen())
        return;  // a rule's delayed reply after the port closed
    const std::optional<std::string> reply = replyPayload(echoReply_->isChecked() ? 1 : 0, message, fixedReply_);
    if (!reply)
        return;
    const SendOutcome outcome = sendToDevice(*reply);
    if (outcome.taken + outcome.queued == reply->size() && !outcome.refused)
        recording_.append(QByteArray(str::kHeaderPcToSerial) + QByteArray(reply->data(), qsizetype(reply->size())) +
                          "\r\n");
}

SendOutcome CDlg_Serial::sendToDevice(std::string_view bytes)
{
    const SendOutcome outcome = port_.Send(bytes);
    if (outcome.refused) {
        queueRefused(peer_, queueFull_, port_.HasPending());
        return outcome;
    }
    if (outcome.queued > 0 && writer_)
        writer_->setArmed(true);
    AddTxBytes(int64_t(outcome.taken));
    ShowSentData(bytes.substr(0, outcome.taken + outcome.queued), peer_);
    return outcome;
}

void CDlg_Serial::onWritable()
{
    const size_t taken = port_.FlushPending();
    if (taken > 0)
        AddTxBytes(int64_t(taken));
    if (!port_.HasPending() && writer_) {
        writer_->setArmed(false);
        queueDrained(peer_, queueFull_);
    }
}

void CDlg_Serial::SendSlotData(int row)
{
    QString text;
    std::string bytes;
    if (!rowText(row, text, bytes))
        return;
    if (!port_.IsOpen()) {
        failRow(str::kSerialNotOpen);
        return;
    }
    const bool hex = hexSend();
    const EncodedPayload payload = encodeRow(bytes, hex);
    if (payload.error != PayloadError::None)
        return;
    const SendOutcome outcome = sendToDevice(payload.bytes);
    if (outcome.refused)
        return;
    // Gone under the send: nothing went out, and its read closes the port.
    if (outcome.taken + outcome.queued == 0 && !payload.bytes.empty()) {
        failRow(str::kSerialNotOpen);
        return;
    }
    if (recording_.on()) {
        std::string sent = bytes;
        if (hex)
            std::erase(sent, ' ');  // the digits as sent
        recording_.append(QByteArray(str::kHeaderPcToSerial) + QByteArray(sent.data(), qsizetype(sent.size())) +
                          "\r\n");
    }
}
