#include "traffic/TrafficPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "codec/CodePageText.h"
#include "codec/Escapes.h"
#include "net/SystemError.h"
#include "net/WriteAll.h"
#include "res/FramingStrings.h"
#include "res/StringText.h"
#include "traffic/MessageSettingsDialog.h"
#include "traffic/PageMessages.h"
#include "traffic/ReplyRulesDialog.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/Prompts.h"
#include "ui/SystemLog.h"
#include "ui/TableSaver.h"

TrafficPage::TrafficPage(const DialogTemplate &tmpl, const TrafficPageIds &ids, QWidget *parent)
    : CDialogPage(tmpl, parent),
      ids_(ids),
      messages_(new PageMessages(*this, ids.commandSection))
{
    // A coarse timer may fire up to 5 % early, every time: timed send would run fast on average.
    sendTimer_.setTimerType(Qt::PreciseTimer);
    rotationTimer_.setTimerType(Qt::PreciseTimer);
    rotationTimer_.setSingleShot(true);
    connect(&rotationTimer_, &QTimer::timeout, this, &TrafficPage::runRotationStep);
    connect(&sendTimer_, &QTimer::timeout, this, &TrafficPage::SendAllSlots);
    // Named, as the lists' timers are, for traces of the event loop.
    countersTimer_.setObjectName(QStringLiteral("counters"));
    countersTimer_.setSingleShot(true);
    countersTimer_.setInterval(kCounterRefreshMs);
    connect(&countersTimer_, &QTimer::timeout, this, &TrafficPage::showCounters);
}

TrafficPage::~TrafficPage() = default;

CExtentListBox *TrafficPage::display() const
{
    // Until OnInitDialog has stored the pointer, the list is looked up by its id on each call.
    return display_ ? display_ : Ctl<CExtentListBox>(this, ids_.display);
}

void TrafficPage::OnInitDialog()
{
    txField_ = Ctl<QLineEdit>(this, ids_.tx);
    rxField_ = Ctl<QLineEdit>(this, ids_.rx);
    hexDisplay_ = Ctl<QCheckBox>(this, ids_.hexDisplay);
    display_ = Ctl<CExtentListBox>(this, ids_.display);
    connect(hexDisplay_, &QCheckBox::toggled, this, [this] { displayFormChanged(); });
    Ctl<QLineEdit>(this, ids_.interval)->setText(QStringLiteral("1000"));
    showCounters();

    auto onClick = [this](int id, auto handler) {
        connect(Ctl<QAbstractButton>(this, id), &QAbstractButton::clicked, this, handler);
    };
    onClick(ids_.resetCounters, [this] { ResetCounters(); });
    onClick(ids_.clearData, [this] { ClearDataDisplay(); });
    onClick(ids_.exportData, [this] { ExportDisplay(); });
    onClick(ids_.sendAll, [this] { SendAllSlots(); });
    onClick(ids_.timedSend, [this] { onTimedSendClicked(); });
    for (int row = 1; row <= 3; ++row) {
        Ctl<QLineEdit>(this, ids_.rowEdit[row - 1])->setMaxLength(kMaxRowLength);
        onClick(ids_.rowSend[row - 1], [this, row] { SendSlotData(row); });
        onClick(ids_.rowCommand[row - 1], [this, row] { LoadDataCommand(row); });
    }
    connect(display(), &QAbstractItemView::doubleClicked, this, [this] { CopyDisplayLine(); });
    buildDisplayMenu();
    setDisplayOptions(DisplayOptions::defaults());
    if (!ids_.messageSettings)
        return;
    messages_->load(CurrentDirectory());
    addMessageActions();
    connect(&ReplyRulesDialog::notifier(), &RulesNotifier::saved, messages_, [this] {
        messages_->load(CurrentDirectory());
        escapesAction_->setChecked(messages_->settings().escapes);
    });
}

// The page's template stays as it is: what is new about the display is in its context menu.
void TrafficPage::buildDisplayMenu()
{
    CExtentListBox *list = display();
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto add = [this, list](const char *text, auto handler) {
        auto *action = new QAction(S(text), list);
        list->addAction(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    auto toggle = [this, add](const char *text, bool DisplayOptions::*field) {
        QAction *action = add(text, [this, field](bool on) {
            DisplayOptions options = options_;
            options.*field = on;
            setDisplayOptions(options);
        });
        action->setCheckable(true);
        return action;
    };
    menu_.showSent = toggle(str::kShowSent, &DisplayOptions::showSent);
    menu_.showTime = toggle(str::kShowTime, &DisplayOptions::showTime);
    auto *formats = new QMenu(S(str::kTimeFormatMenu), list);
    auto *group = new QActionGroup(formats);
    const char *names[] = {str::kTimeAbsolute, str::kTimeSinceFirst, str::kTimeSincePrevious};
    for (int i = 0; i < 3; ++i) {
        QAction *action = formats->addAction(S(names[i]));
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, i] {
            DisplayOptions options = options_;
            options.timeFormat = TimeFormat(i);
            setDisplayOptions(options);
        });
        menu_.timeFormats[i] = action;
    }
    list->addAction(formats->menuAction());
    menu_.bothForms = toggle(str::kBothForms, &DisplayOptions::bothForms);
    auto *separator = new QAction(list);
    separator->setSeparator(true);
    list->addAction(separator);
    add(str::kSaveTableMenu, [this] { SaveTable(); });
}

void TrafficPage::setDisplayOptions(const DisplayOptions &options)
{
    options_ = options;
    display()->setDisplayOptions(options);
    syncDisplayMenu();
    displayFormChanged();
}

void TrafficPage::syncDisplayMenu()
{
    if (!menu_.showSent)
        return;
    menu_.showSent->setChecked(options_.showSent);
    menu_.showTime->setChecked(options_.showTime);
    menu_.bothForms->setChecked(options_.bothForms);
    menu_.timeFormats[int(options_.timeFormat)]->setChecked(true);
}

void TrafficPage::addMessageActions()
{
    CExtentListBox *list = display();
    auto add = [this, list](const QString &text, auto handler) {
        auto *action = new QAction(text, list);
        list->addAction(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    auto separator = [list] {
        auto *action = new QAction(list);
        action->setSeparator(true);
        list->addAction(action);
    };
    separator();
    add(S(str::kMenuMessageSettings), [this] { openMessageSettings(); });
    add(S(str::kMenuReplyRules), [this] { openReplyRules(); });
    escapesAction_ = add(S(str::kEscapesSwitch), [this](bool on) {
        MessageSettings settings = messages_->settings();
        settings.escapes = on;
        SaveMessageSettings(messages_->section(), settings);
    });
    escapesAction_->setCheckable(true);
    escapesAction_->setChecked(messages_->settings().escapes);
    separator();
    checkErrorsAction_ = add(QString(), [] {});
    ruleRepliesAction_ = add(QString(), [] {});
    auto showCounts = [this] {
        checkErrorsAction_->setText(S(str::kCheckErrorsCount).arg(messages_->checkErrors()));
        ruleRepliesAction_->setText(S(str::kRuleRepliesCount).arg(messages_->ruleReplies()));
    };
    checkErrorsAction_->setEnabled(false);
    ruleRepliesAction_->setEnabled(false);
    showCounts();
    connect(messages_, &PageMessages::countsChanged, this, showCounts);
}

void TrafficPage::openMessageSettings()
{
    auto *dialog = new MessageSettingsDialog(messages_->section(), messages_->settings(), this);
    dialog->open();
}

void TrafficPage::openReplyRules()
{
    ReplyRulesDialog::showFor(messages_->section(), this);
}

void TrafficPage::showCounters()
{
    // The fields are about to be current, so a refresh still pending, for instance after
    // ResetCounters, would only repeat the work.
    countersTimer_.stop();
    rxField_->setText(QString::number(rxCount_));
    txField_->setText(QString::number(txCount_));
}

void TrafficPage::ShowReceivedData(const uint8_t *bytes, size_t count, const QString &peerText, int64_t readMicros)
{
    readMicros_ = readMicros;
    ShowReceivedLine(bytes, count, peerText);
    readMicros_ = 0;
    AddRxBytes(int64_t(count));
}

void TrafficPage::ShowReceivedLine(const uint8_t *bytes, size_t count, const QString &peerText)
{
    display()->InsertData(0, peerText, bytes, count, hexDisplay_->isChecked(), LineDirection::Received,
                          readMicros_ ? readMicros_ : WallClockMicros());
}

void TrafficPage::AddRxBytes(int64_t count)
{
    rxCount_ += count;
    scheduleCounters();
}

bool TrafficPage::hexDisplayOn() const
{
    return hexDisplay_ && hexDisplay_->isChecked();
}

void TrafficPage::sendAfterDelay(int delayMs, std::function<void()> send)
{
    if (delayedReplies_ >= kMaxDelayedReplies)
        return;
    ++delayedReplies_;
    QTimer::singleShot(delayMs, this, [this, send = std::move(send)] {
        --delayedReplies_;
        send();
    });
}

void TrafficPage::AddTxBytes(int64_t count)
{
    txCount_ += count;
    scheduleCounters();
}

void TrafficPage::ShowSentData(std::string_view bytes, const QString &peerText)
{
    if (options_.showSent)
        display()->InsertData(0, peerText, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                              hexDisplay_->isChecked(), LineDirection::Sent, WallClockMicros());
}

// Laying out and painting a field's text costs more than a read: under a flood the fields
// follow the counters ten times a second, not once per read.
void TrafficPage::scheduleCounters()
{
    // Starting an active QTimer begins its interval anew. Without this test, steady traffic would
    // keep pushing the refresh back and the fields would stand still.
    if (!countersTimer_.isActive())
        countersTimer_.start();
}

void TrafficPage::ResetCounters()
{
    rxCount_ = 0;
    txCount_ = 0;
    messages_->resetCounts();
    showCounters();
}

void TrafficPage::ClearDataDisplay()
{
    display()->ResetContent();
}

void TrafficPage::CopyDisplayLine()
{
    const int selected = display()->GetCurSel();
    if (selected < 0)
        return;
    const QString line = display()->GetText(selected);
    const int blank = line.indexOf(QLatin1Char(' '));
    // Drops everything up to and including the first blank: "A B C" is copied as "B C", and a line
    // without a blank is copied whole.
    QApplication::clipboard()->setText(blank < 0 ? line : line.mid(blank + 1));
}

void TrafficPage::ExportDisplay()
{
    CExtentListBox *list = display();
    if (list->GetCount() == 0) {
        pageMessage(S(str::kExportEmpty));
        return;
    }
    // LoadDataCommand finds its file through the current directory, so a directory changed by the
    // save dialog must not outlast the export. The export itself runs before the restore.
    const QString remembered = QDir::currentPath();
    const std::optional<QString> chosen = pageSaveFileName(S(str::kExportFilter));
    if (chosen)
        pageMessage(exportTo(*chosen + QStringLiteral(".txt")));
    QDir::setCurrent(remembered);
}

// The box that ends an export: done, or the file and why it could not be made or written whole.
// A folder that is missing or read-only, a name that is a folder, a disk that fills up part way:
// none is reported as a finished export, nor passes in silence.
QString TrafficPage::exportTo(const QString &path) const
{
    // Plain system calls rather than QFile: the reason shown is the system's error number, worded
    // in Chinese, where QFile would give only its own English text.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : 0;
    const CExtentListBox *list = display();
    for (int i = 0; i < list->GetCount() && error == 0; ++i) {
        const QByteArray bytes = list->lines()->lineBytes(i);
        error = WriteAll(fd, {bytes.constData(), size_t(bytes.size())});
    }
    if (fd >= 0 && ::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0 ? S(str::kExportDone)
                      : S(str::kWriteFileFailed).arg(path, QString::fromStdString(SystemErrorText(error)));
}

// One save at a time; the name's extension chooses the form (a name without .tsv or .csv gets
// .tsv). The page goes on while the rows are written.
void TrafficPage::SaveTable()
{
    if (saver_ && saver_->running())
        return;
    if (display()->GetCount() == 0) {
        pageMessage(S(str::kExportEmpty));
        return;
    }
    const QString remembered = QDir::currentPath();
    std::optional<QString> chosen = pageSaveFileName(S(str::kTableFilter));
    QDir::setCurrent(remembered);
    if (!chosen)
        return;
    if (!chosen->endsWith(QStringLiteral(".tsv"), Qt::CaseInsensitive) &&
        !chosen->endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        *chosen += QStringLiteral(".tsv");
    saver_ = std::make_unique<TableSaver>(display()->lines(), this);
    connect(saver_.get(), &TableSaver::finished, this, &TrafficPage::onTableSaved, Qt::QueuedConnection);
    if (!saver_->start(*chosen))
        pageMessage(S(str::kWriteFileFailed).arg(*chosen, QString::fromStdString(SystemErrorText(saver_->error()))));
}

void TrafficPage::onTableSaved()
{
    const QString path = QString::fromStdString(saver_->path());
    if (saver_->state() == TableSaveJob::State::Saved)
        pageMessage(S(str::kTableSaved).arg(path).arg(saver_->rowsWritten()));
    else if (saver_->state() == TableSaveJob::State::Failed)
        pageMessage(S(str::kWriteFileFailed).arg(path, QString::fromStdString(SystemErrorText(saver_->error()))));
}

bool TrafficPage::rowText(int row, QString &text, std::string &bytes)
{
    text = Ctl<QLineEdit>(this, ids_.rowEdit[row - 1])->text();
    if (text.isEmpty())
        return false;
    if (const QString missing = FirstUnencodable(text); !missing.isEmpty()) {
        failRow(unencodableMessage(missing));
        return false;
    }
    QString error;
    std::optional<std::string> typed = typedBytes(text, error);
    if (!typed) {
        failRow(error);
        return false;
    }
    bytes = std::move(*typed);
    return true;
}

std::optional<std::string> TrafficPage::typedBytes(const QString &text, QString &error) const
{
    if (!messages_->settings().escapes || hexSend())
        return ToCodePage(text);
    const EscapedText parsed = ParseEscapes(text.toStdString());
    if (!parsed.ok()) {
        error = S(str::kEscapeBad).arg(parsed.errorAt + 1);
        return std::nullopt;
    }
    return JoinEscaped(
        parsed, [](std::string_view run) { return ToCodePage(QString::fromUtf8(run.data(), qsizetype(run.size()))); });
}

QString TrafficPage::unencodableMessage(const QString &character)
{
    // toUcs4 joins a surrogate pair into one code point. The number is padded to four digits, so
    // 0xE9 reads 00E9, while 0x1F600 keeps its five.
    const char32_t code = character.toUcs4().value(0);
    return S(str::kUnencodableCharacter)
        .arg(character, QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper(),
             QString::fromStdString(TextCodec::current().codePage()));
}

bool TrafficPage::hexSend() const
{
    return Ctl<QCheckBox>(this, ids_.hexSend)->isChecked();
}

EncodedPayload TrafficPage::encodeRow(const std::string &bytes, bool hex)
{
    EncodedPayload payload = EncodePayload(bytes, hex);
    if (payload.error != PayloadError::None)
        failRow(PayloadErrorMessage(payload.error));
    else
        payload.bytes = AppendChecksum(messages_->settings().sendCheck, payload.bytes);
    return payload;
}

int TrafficPage::PortFieldValue(const QString &text)
{
    bool ok = false;
    const long long port = text.toLongLong(&ok);
    // 0 stands for no usable port: "8080" gives 8080, while "0", "65536" and "abc" all give 0.
    return ok && port > 0 && port <= 65535 ? int(port) : 0;
}

std::optional<std::string> TrafficPage::replyPayload(int replyMode, std::string_view received,
                                                     std::string_view fixedBytes)
{
    if (replyMode == 1)
        return std::string(received);
    QString error;
    std::optional<std::string> bytes = dataReplyBytes(fixedBytes, error);
    if (!bytes) {
        stopAutoReply();
        pageMessage(error);
    }
    return bytes;
}

std::optional<std::string> TrafficPage::dataReplyBytes(std::string_view fixedBytes, QString &error) const
{
    const QString text = Ctl<QLineEdit>(this, ids_.rowEdit[0])->text();
    if (text.isEmpty())
        return std::string(fixedBytes);
    if (const QString missing = FirstUnencodable(text); !missing.isEmpty()) {
        error = unencodableMessage(missing);
        return std::nullopt;
    }
    const std::optional<std::string> bytes = typedBytes(text, error);
    if (!bytes)
        return std::nullopt;
    EncodedPayload payload = EncodePayload(*bytes, hexSend());
    if (payload.error != PayloadError::None) {
        error = S(PayloadErrorMessage(payload.error));
        return std::nullopt;
    }
    return AppendChecksum(messages_->settings().sendCheck, payload.bytes);
}

// As the user's click would: the box unchecked and 16进制发送, which it greys, free again.
void TrafficPage::stopAutoReply()
{
    if (!autoReplyBox_)
        return;
    autoReplyBox_->setChecked(false);
    Ctl<QWidget>(this, ids_.hexSend)->setEnabled(true);
}

void TrafficPage::queueRefused(const QString &peer, bool &episode, bool waiting)
{
    if (episode)
        return;
    StopTimedSend();
    AppendLogLine(LogLine(peer + QLatin1Char(' ') + S(str::kSendQueueFull)));
    // The caller owns the flag, one per run of refusals. While it is set, further refusals are
    // silent until queueDrained clears it; with waiting false, the next refusal is logged again.
    episode = waiting;
}

void TrafficPage::queueDrained(const QString &peer, bool &episode)
{
    if (!episode)
        return;
    episode = false;
    AppendLogLine(LogLine(peer + QLatin1Char(' ') + S(str::kSendQueueDrained)));
}

void TrafficPage::failRow(const char *message)
{
    if (message)
        failRow(S(message));
    else
        StopTimedSend();
}

void TrafficPage::failRow(const QString &message)
{
    StopTimedSend();
    pageMessage(message);
}

// The three rows go out in order, 25 ms apart, without holding up the window: each pause is a
// single-shot timer. Every rotation asked for while one runs follows it, whole and in order.
void TrafficPage::SendAllSlots()
{
    // Step 0 means idle, 1 to 3 name the next row, and 4 is the pause after the last row. Requests
    // beyond kMaxWaitingRotations are dropped.
    if (rotationStep_ > 0) {
        if (rotationsWaiting_ < kMaxWaitingRotations)
            ++rotationsWaiting_;
        return;
    }
    rotationStep_ = 1;
    runRotationStep();
}

void TrafficPage::runRotationStep()
{
    if (rotationStep_ > 3) {
        // Back to idle first, or SendAllSlots would take the rotation as still running and merely
        // queue it again. rotationFinished is emitted only when none is waiting.
        rotationStep_ = 0;
        if (rotationsWaiting_ > 0) {
            --rotationsWaiting_;
            SendAllSlots();
            return;
        }
        emit rotationFinished();
        return;
    }
    // The step moves on before the send, so a request that arrives during SendSlotData finds the
    // rotation running and waits.
    const int row = rotationStep_++;
    SendSlotData(row);
    if (rotationStep_ > 0)
        rotationTimer_.start(kRowPauseMs);
}

void TrafficPage::StopTimedSend()
{
    // setChecked does not emit clicked, so onTimedSendClicked is not entered from here.
    Ctl<QCheckBox>(this, ids_.timedSend)->setChecked(false);
    sendTimer_.stop();
}

void TrafficPage::onTimedSendClicked()
{
    auto *box = Ctl<QCheckBox>(this, ids_.timedSend);
    if (!box->isChecked()) {
        sendTimer_.stop();
        return;
    }
    // Read as a signed 32-bit number: an empty field, and a value beyond that range, read 0.
    bool ok = false;
    int interval = Ctl<QLineEdit>(this, ids_.interval)->text().toInt(&ok);
    if (!ok)
        interval = 0;
    if (interval < kMinIntervalMs) {
        box->setChecked(false);
        pageMessage(S(str::kIntervalTooShort));
        return;
    }
    // The first rotation goes out one interval after the click, not at once.
    sendTimer_.start(interval);
}

void TrafficPage::LoadDataCommand(int row)
{
    auto *box = Ctl<QCheckBox>(this, ids_.rowCommand[row - 1]);
    auto *field = Ctl<QLineEdit>(this, ids_.rowEdit[row - 1]);
    if (!box->isChecked()) {
        // Unchecking empties the row, including text typed by hand.
        field->clear();
        return;
    }
    const std::string path = DataCommandPath(CurrentDirectory());
    if (!DataCommandFileUsable(path)) {
        box->setChecked(false);
        pageMessage(S(str::kNoDataCommandFile));
        return;
    }
    field->setText(FromCodePage(GetProfileString(path, DataCommandSection(ids_.commandSection), DataCommandKey(row))));
}
