/*
 * Builds a form from one page's framing, checksum and escape settings and turns the fields back
 * into settings on OK. The constructor fills the widgets, chosen() reads them back and refuses
 * values that cannot frame, and accept() hands the result to SaveMessageSettings(), which writes
 * it beside the other pages' settings and signals through the notifier owned by the reply rules
 * dialog. The framing mode and byte orders are kept as combo box positions, so filling and reading
 * must agree on the order of the items. A refused value or a failed write leaves the dialog open
 * with the reason in it.
 */
#include "traffic/MessageSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "codec/Escapes.h"
#include "codec/PayloadCodec.h"
#include "net/SystemError.h"
#include "res/FramingStrings.h"
#include "res/StringText.h"
#include "traffic/ReplyRulesDialog.h"

namespace {

// Runs parallel to kModeTexts: one loop fills the mode box from both, and the box's index is
// turned back into a mode through kModes, so a new mode needs an entry at the same position in
// each.
constexpr FrameMode kModes[] = {FrameMode::PerRead, FrameMode::Delimiter, FrameMode::FixedLength,
                                FrameMode::LengthField, FrameMode::IdleGap};
constexpr const char *kModeTexts[] = {str::kFrameModePerRead, str::kFrameModeDelimiter, str::kFrameModeFixed,
                                      str::kFrameModeLength, str::kFrameModeIdle};

QSpinBox *spin(const char *name, int low, int high, int64_t value)
{
    // The range must be set before the value: a new QSpinBox spans 0 to 99 and would cut a wait of
    // 5000 down to 99.
    auto *box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(low, high);
    box->setValue(int(value));
    return box;
}

QComboBox *orderBox(const char *name, ByteOrder order)
{
    // Index 0 is big endian and 1 little; orderOf() and the default order handler in addCheck()
    // count on these positions.
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(name));
    box->addItem(S(str::kBigEndian));
    box->addItem(S(str::kLittleEndian));
    box->setCurrentIndex(order == ByteOrder::Little ? 1 : 0);
    return box;
}

ByteOrder orderOf(const QComboBox *box)
{
    return box->currentIndex() == 1 ? ByteOrder::Little : ByteOrder::Big;
}

}  // namespace

QString SaveMessageSettings(DataCommandPage page, const MessageSettings &settings)
{
    const std::string path = MessageSettingsPath(CurrentDirectory());
    // The write takes the three pages' settings together, so the others are read back first and
    // just the slot numbered by page is replaced.
    std::array<MessageSettings, 3> all = ReadMessageSettingsFile(path);
    all[size_t(page)] = settings;
    const FileWriteResult written = WriteMessageSettingsFile(path, all);
    ReplyRulesDialog::notifier().saved();
    if (written)
        return {};
    return S(str::kSettingsSaveFailed)
        .arg(QString::fromStdString(path), QString::fromStdString(SystemErrorText(written.error)));
}

MessageSettingsDialog::MessageSettingsDialog(DataCommandPage page, const MessageSettings &s, QWidget *parent)
    : QDialog(parent),
      page_(page)
{
    // The dialog deletes itself once closed, so it must be created with new, and a pointer kept by
    // the caller dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("messageSettings"));
    setWindowTitle(S(str::kMessageSettingsTitle));
    auto *layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    layout->addLayout(form_);
    const FrameSettings &f = s.frame;

    mode_ = new QComboBox;
    mode_->setObjectName(QStringLiteral("mode"));
    for (size_t i = 0; i < std::size(kModes); ++i) {
        mode_->addItem(S(kModeTexts[i]));
        if (kModes[i] == f.mode)
            mode_->setCurrentIndex(int(i));
    }
    form_->addRow(S(str::kFrameModeLabel), mode_);
    // The delimiter is edited as hex, so bytes without a visible character, such as a line break,
    // can be entered too; chosen() parses the text back.
    std::string hex = FormatPayload(reinterpret_cast<const uint8_t *>(f.delimiter.data()), f.delimiter.size(), true);
    delimiter_ = new QLineEdit(QString::fromStdString(hex).trimmed());
    delimiter_->setObjectName(QStringLiteral("delimiter"));
    form_->addRow(S(str::kDelimiterLabel), delimiter_);
    keep_ = new QCheckBox(S(str::kKeepDelimiter));
    keep_->setObjectName(QStringLiteral("keep"));
    keep_->setChecked(f.keepDelimiter);
    form_->addRow(QString(), keep_);
    fixed_ = spin("fixed", 1, int(kLargestMaxFrame), int64_t(f.fixedLength));
    form_->addRow(S(str::kFixedLabel), fixed_);
    offset_ = spin("lengthOffset", 0, int(kLargestMaxFrame), int64_t(f.lengthOffset));
    form_->addRow(S(str::kLengthOffsetLabel), offset_);
    width_ = new QComboBox;
    width_->setObjectName(QStringLiteral("lengthWidth"));
    width_->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4")});
    // Selects the item whose text matches, so a width of 4 picks the third one; a number not in
    // the list leaves the first, 1, selected.
    width_->setCurrentText(QString::number(f.lengthWidth));
    form_->addRow(S(str::kLengthWidthLabel), width_);
    lengthOrder_ = orderBox("lengthOrder", f.lengthOrder);
    form_->addRow(S(str::kLengthOrderLabel), lengthOrder_);
    counts_ = new QComboBox;
    counts_->setObjectName(QStringLiteral("lengthCounts"));
    counts_->addItems({S(str::kLengthCountsPayload), S(str::kLengthCountsFrame)});
    counts_->setCurrentIndex(f.lengthCountsFrame ? 1 : 0);
    form_->addRow(S(str::kLengthCountsLabel), counts_);
    adjust_ = spin("lengthAdjust", -int(kLargestMaxFrame), int(kLargestMaxFrame), f.lengthAdjust);
    form_->addRow(S(str::kLengthAdjustLabel), adjust_);
    gap_ = spin("gap", 1, 60000, f.gapMs);
    form_->addRow(S(str::kGapLabel), gap_);
    wait_ = spin("wait", 0, 3600000, f.waitMs);
    form_->addRow(S(str::kWaitLabel), wait_);
    maxFrame_ = spin("maxFrame", 1, int(kLargestMaxFrame), int64_t(f.maxFrame));
    form_->addRow(S(str::kMaxFrameLabel), maxFrame_);
    // Only the receive check gets a trailer field; for the send check the pointer stays null and
    // checkOf() reads it as 0.
    receive_ = addCheck(str::kReceiveCheckLabel, s.receiveCheck, true);
    send_ = addCheck(str::kSendCheckLabel, s.sendCheck, false);
    escapes_ = new QCheckBox(S(str::kEscapesSwitch));
    escapes_->setObjectName(QStringLiteral("escapes"));
    escapes_->setChecked(s.escapes);
    form_->addRow(QString(), escapes_);

    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("error"));
    error_->setStyleSheet(QStringLiteral("color: #b00000"));
    error_->setWordWrap(true);
    layout->addWidget(error_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &MessageSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MessageSettingsDialog::reject);
    connect(mode_, &QComboBox::currentIndexChanged, this, &MessageSettingsDialog::showModeFields);
    // The saved mode was selected before the signal was connected, so the rows have to be brought
    // in line by hand once.
    showModeFields();
}

MessageSettingsDialog::CheckFields MessageSettingsDialog::addCheck(const char *label, const ChecksumSetting &check,
                                                                   bool withTrailer)
{
    const QString prefix = withTrailer ? QStringLiteral("receive") : QStringLiteral("send");
    CheckFields f;
    f.kind = new QComboBox;
    f.kind->setObjectName(prefix + QStringLiteral("Check"));
    for (ChecksumKind kind : kChecksumKinds) {
        // The kind travels as the item's data, so checkOf() reads it without depending on the
        // item's position.
        f.kind->addItem(QString::fromUtf8(ChecksumDisplayName(kind).data()), int(kind));
        if (kind == check.kind)
            f.kind->setCurrentIndex(f.kind->count() - 1);
    }
    form_->addRow(S(label), f.kind);
    f.order = orderBox("checkOrder", check.order);
    // Replaces the name passed to orderBox(), which would be the same for both checks, with
    // receiveOrder or sendOrder.
    f.order->setObjectName(prefix + QStringLiteral("Order"));
    form_->addRow(S(str::kCheckOrderLabel), f.order);
    // Choosing a kind puts its usual order in place; the user may still change it.
    connect(f.kind, &QComboBox::currentIndexChanged, f.order, [box = f.kind, order = f.order] {
        // Connected after the saved kind and order are in place, so opening the dialog does not
        // overwrite a saved order with the kind's default. The two pointers are captured by value
        // because f is a local that is gone when the handler runs.
        order->setCurrentIndex(DefaultByteOrder(ChecksumKind(box->currentData().toInt())) == ByteOrder::Little ? 1 : 0);
    });
    f.from = spin("checkFrom", 0, int(kLargestMaxFrame), int64_t(check.offset));
    form_->addRow(S(str::kCheckFromLabel), f.from);
    if (withTrailer) {
        f.trailer = spin("checkTrailer", 0, int(kLargestMaxFrame), int64_t(check.trailer));
        form_->addRow(S(str::kCheckTrailerLabel), f.trailer);
    }
    return f;
}

ChecksumSetting MessageSettingsDialog::checkOf(const CheckFields &f)
{
    ChecksumSetting check;
    check.kind = ChecksumKind(f.kind->currentData().toInt());
    check.order = orderOf(f.order);
    check.offset = size_t(f.from->value());
    check.trailer = f.trailer ? size_t(f.trailer->value()) : 0;
    return check;
}

// Only the fields of the chosen mode are shown.
void MessageSettingsDialog::showModeFields()
{
    // An index of -1, meaning no selection, falls back to the first mode, PerRead; chosen() does
    // the same.
    const FrameMode mode = kModes[std::max(0, mode_->currentIndex())];
    // Hiding the row through the form layout takes its label along, which hiding the widget alone
    // would not.
    auto show = [this](QWidget *w, bool on) { form_->setRowVisible(w, on); };
    show(delimiter_, mode == FrameMode::Delimiter);
    show(keep_, mode == FrameMode::Delimiter);
    show(fixed_, mode == FrameMode::FixedLength);
    for (QWidget *w : std::initializer_list<QWidget *>{offset_, width_, lengthOrder_, counts_, adjust_})
        show(w, mode == FrameMode::LengthField);
    show(gap_, mode == FrameMode::IdleGap);
    // The wait applies to the delimiter, fixed length and length field modes.
    show(wait_, mode != FrameMode::IdleGap && mode != FrameMode::PerRead);
    show(maxFrame_, mode != FrameMode::PerRead);
}

// Collects every field, including those in hidden rows, so values entered for another mode are
// kept, except the delimiter.
std::optional<MessageSettings> MessageSettingsDialog::chosen()
{
    MessageSettings s;
    FrameSettings &f = s.frame;
    f.mode = kModes[std::max(0, mode_->currentIndex())];
    const std::optional<std::string> delimiter = ParseHexBytes(delimiter_->text().toStdString());
    // Bad hex is refused only when the delimiter is in use. With "ZZ" typed and the mode then
    // switched to fixed length, the user could not see the field to correct it, so it is read as
    // empty instead.
    if (f.mode == FrameMode::Delimiter && !delimiter) {
        error_->setText(S(str::kRuleBadHex));
        return std::nullopt;
    }
    f.delimiter = delimiter.value_or(std::string());
    f.keepDelimiter = keep_->isChecked();
    f.fixedLength = size_t(fixed_->value());
    f.lengthOffset = size_t(offset_->value());
    f.lengthWidth = width_->currentText().toInt();
    f.lengthOrder = orderOf(lengthOrder_);
    f.lengthCountsFrame = counts_->currentIndex() == 1;
    f.lengthAdjust = adjust_->value();
    f.gapMs = gap_->value();
    f.waitMs = wait_->value();
    f.maxFrame = size_t(maxFrame_->value());
    s.receiveCheck = checkOf(receive_);
    s.sendCheck = checkOf(send_);
    s.escapes = escapes_->isChecked();
    // A null result means the settings can frame; otherwise it is the text to show.
    if (const char *why = FrameSettingsError(f)) {
        error_->setText(S(why));
        return std::nullopt;
    }
    if (f.mode != FrameMode::Delimiter)
        f.delimiter = FrameSettings{}.delimiter;  // kept valid for the file
    return s;
}

void MessageSettingsDialog::accept()
{
    const std::optional<MessageSettings> s = chosen();
    // chosen() has already put the reason into the error label.
    if (!s)
        return;
    if (const QString failed = SaveMessageSettings(page_, *s); !failed.isEmpty()) {
        error_->setText(failed);
        return;
    }
    QDialog::accept();
}
