#include "capture/CDlg_Packet.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <cerrno>
#include <ctime>

#include "capture/CHexView.h"
#include "capture/PacketListModel.h"
#include "capture/PcapSave.h"
#include "codec/TextCodec.h"
#include "res/ControlIds.h"
#include "res/CaptureHelperStrings.h"
#include "res/StringText.h"
#include "ui/CIPAddressCtrl.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {

using id::packet::kAdapter;
using id::packet::kAllIp;
using id::packet::kAllPorts;
using id::packet::kAllProtocols;
using id::packet::kCaptureFilter;
using id::packet::kClear;
using id::packet::kCountIcmp;
using id::packet::kCountIgmp;
using id::packet::kCountTcp;
using id::packet::kCountTotal;
using id::packet::kCountUdp;
using id::packet::kDestinationIp;
using id::packet::kDestinationIpField;
using id::packet::kDestinationPort;
using id::packet::kDestinationPortField;
using id::packet::kHeader;
using id::packet::kHex;
using id::packet::kIcmp;
using id::packet::kIgmp;
using id::packet::kList;
using id::packet::kPayload;
using id::packet::kSourceIp;
using id::packet::kSourceIpField;
using id::packet::kSourcePort;
using id::packet::kSourcePortField;
using id::packet::kTcp;
using id::packet::kToggle;
using id::packet::kUdp;
using id::packet::kWhole;

constexpr int kColumnWidths[kColumnCount] = {150, 102, 55, 102, 65, 50, 71};

// Home and End go to the first and the last packet, as in other packet lists; the table's own
// keys go to the first and last column of the row, which a list of whole rows has no use for.
class PacketListView final : public QTableView {
public:
    using QTableView::QTableView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        if (action == MoveHome || action == MoveEnd)
            modifiers |= Qt::ControlModifier;
        return QTableView::moveCursor(action, modifiers);
    }
};

}  // namespace

CDlg_Packet::CDlg_Packet(QWidget *parent)
    : CDialogPage(tmpl::kPacket153, parent),
      pending_([this](PendingPackets &taken) { applyBatch(std::move(taken)); }, *this),
      // Both run on the capture thread: a hand-off and a log line, neither waits for us.
      engine_([this](std::vector<PacketRow> &&batch) { pushBatch(std::move(batch)); },
              [](CaptureEngine::Event event, const std::string &detail) {
                  const char *text = event == CaptureEngine::Event::RecordingStopped  ? str::kPacketRecordingStopped
                                     : event == CaptureEngine::Event::KernelDropped   ? str::kCaptureKernelDropped
                                     : event == CaptureEngine::Event::PcapFileStopped ? str::kPcapFileStopped
                                                                                      : str::kCaptureSourceFailed;
                  AppendLogLine(LogLine(S(text).arg(QString::fromStdString(detail))));
              }),
      setUp_([this] { return SetUpCaptureSocket(interface_, filter_); })
{
}

CDlg_Packet::~CDlg_Packet()
{
    // The thread is joined before the store, the queue and the widgets go.
    engine_.Stop();
}

QWidget *CDlg_Packet::createCustomControl(const ControlTemplate &c, QWidget *host)
{
    if (c.id == kHex)
        return hex_ = new CHexView(host);
    if (c.id != kList)
        return nullptr;
    list_ = new PacketListView(host);
    model_ = new PacketListModel(store_, list_);
    list_->setModel(model_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    // Fixed row heights: a batch of rows costs no measuring of the rows already there.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    list_->horizontalHeader()->setHighlightSections(false);
    for (int column = 0; column < kColumnCount; ++column)
        list_->setColumnWidth(column, kColumnWidths[column]);
    savePcap_ = new QAction(S(str::kSavePcapMenu), list_);
    list_->addAction(savePcap_);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    return list_;
}

void CDlg_Packet::OnInitDialog()
{
    toggle_ = Ctl<QPushButton>(this, kToggle);
    Ctl<QRadioButton>(this, kAllPorts)->setChecked(true);
    Ctl<QRadioButton>(this, kAllIp)->setChecked(true);
    Ctl<QRadioButton>(this, kAllProtocols)->setChecked(true);
    Ctl<QRadioButton>(this, kWhole)->setChecked(true);
    for (int id : {kSourcePortField, kDestinationPortField})
        Ctl<QLineEdit>(this, id)->setAlignment(Qt::AlignCenter);
    // A screen reader names each box of an address by its rule and its place, not "1" to "4".
    for (auto [id, rule] : {std::pair{kSourceIpField, str::kSourceAddressRule},
                            std::pair{kDestinationIpField, str::kDestinationAddressRule}}) {
        auto *address = Ctl<CIPAddressCtrl>(this, id);
        address->setAccessibleName(S(rule));
        const QList<QLineEdit *> parts = address->findChildren<QLineEdit *>();
        for (int i = 0; i < parts.size(); ++i)
            parts[i]->setAccessibleName(S(str::kAddressPartName).arg(S(rule)).arg(i + 1));
    }
    showCounters();
    hex_->SetBytesPerRow(16);
    hex_->viewport()->update();

    connect(toggle_, &QPushButton::clicked, this, &CDlg_Packet::OnCaptureToggle);
    connect(Ctl<QPushButton>(this, kClear), &QPushButton::clicked, this, &CDlg_Packet::ClearPackets);
    connect(list_, &QTableView::clicked, this, [this] { OnRowClicked(); });
    // The keys move the selection as a click does, and show its packet the same way.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnRowClicked(); });
    QScrollBar *rows = list_->verticalScrollBar();
    connect(rows, &QScrollBar::valueChanged, this, [this, rows](int value) { following_ = value >= rows->maximum(); });
    connect(savePcap_, &QAction::triggered, this, &CDlg_Packet::SavePacketsAsPcap);
    adapters_ = Ctl<QComboBox>(this, kAdapter);
    captureFilter_ = Ctl<QLineEdit>(this, kCaptureFilter);
    fillAdapters();
    adapters_->installEventFilter(this);
    const int modes[] = {kWhole, kHeader, kPayload};
    for (int mode = 0; mode < 3; ++mode)
        connect(Ctl<QRadioButton>(this, modes[mode]), &QRadioButton::clicked, this, [this, mode] {
            if (selectedRow_ >= 0)
                ShowPacketDetail(mode);
        });
    connectRules();
    publishFilter();
}

void CDlg_Packet::fillAdapters()
{
    for (const std::string &name : ListCaptureAdapters(nullptr))
        adapters_->addItem(QString::fromStdString(name));
    // As the capture would choose without the list: the setting's adapter, else the host name's.
    const std::string chosen = interface_.empty() ? HostNameCaptureDevice() : interface_;
    if (chosen.empty())
        adapters_->setCurrentIndex(-1);  // the start looks it up and reports why it cannot
    else
        selectAdapter(chosen);
}

// Adapters come and go (a VPN, a USB adapter): the list is read again whenever it is opened.
bool CDlg_Packet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == adapters_ && adapters_->isEnabled() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        refreshAdapters();
    return CDialogPage::eventFilter(watched, event);
}

void CDlg_Packet::refreshAdapters()
{
    QStringList names;
    for (const std::string &name : ListCaptureAdapters(nullptr))
        names << QString::fromStdString(name);
    QStringList shown;
    for (int i = 0; i < adapters_->count(); ++i)
        shown << adapters_->itemText(i);
    if (names == shown)
        return;
    const bool chosen = adapters_->currentIndex() >= 0;
    const QString current = adapters_->currentText();
    adapters_->clear();
    adapters_->addItems(names);
    if (chosen)
        selectAdapter(current.toStdString());  // kept, also when it has gone: the start will say so
    else
        adapters_->setCurrentIndex(-1);
}

void CDlg_Packet::SetCaptureInterface(std::string name)
{
    interface_ = std::move(name);
    if (adapters_ && !interface_.empty())
        selectAdapter(interface_);
}

void CDlg_Packet::selectAdapter(const std::string &name)
{
    const QString text = QString::fromStdString(name);
    int index = adapters_->findText(text);
    if (index < 0) {  // named in the settings but not there now: the start will say so
        adapters_->addItem(text);
        index = adapters_->count() - 1;
    }
    adapters_->setCurrentIndex(index);
}

void CDlg_Packet::setChoicesEnabled(bool enabled)
{
    adapters_->setEnabled(enabled);
    captureFilter_->setEnabled(enabled);
}

void CDlg_Packet::connectRules()
{
    struct Choice {
        int id;
        std::function<void(FilterSnapshot &)> set;
    };
    using F = FilterSnapshot;
    const Choice choices[] = {
        {kAllPorts, [](F &f) { f.port = F::Port::All; }},
        {kSourcePort, [](F &f) { f.port = F::Port::Source; }},
        {kDestinationPort, [](F &f) { f.port = F::Port::Destination; }},
        {kAllIp, [](F &f) { f.address = F::Address::All; }},
        {kSourceIp, [](F &f) { f.address = F::Address::Source; }},
        {kDestinationIp, [](F &f) { f.address = F::Address::Destination; }},
        {kAllProtocols, [](F &f) { f.protocol = F::Protocol::All; }},
        {kTcp, [](F &f) { f.protocol = F::Protocol::Tcp; }},
        {kUdp, [](F &f) { f.protocol = F::Protocol::Udp; }},
        {kIcmp, [](F &f) { f.protocol = F::Protocol::Icmp; }},
        {kIgmp, [](F &f) { f.protocol = F::Protocol::Igmp; }},
    };
    // toggled, not clicked: arrow keys inside a radio group choose a rule too.
    for (const Choice &c : choices)
        connect(Ctl<QRadioButton>(this, c.id), &QRadioButton::toggled, this, [this, set = c.set](bool on) {
            if (!on)
                return;
            set(rules_);
            publishFilter();
        });
    for (int id : {kSourcePortField, kDestinationPortField})
        connect(Ctl<QLineEdit>(this, id), &QLineEdit::textChanged, this, [this] { publishFilter(); });
    for (int id : {kSourceIpField, kDestinationIpField})
        for (QLineEdit *part : Ctl<CIPAddressCtrl>(this, id)->findChildren<QLineEdit *>())
            connect(part, &QLineEdit::textChanged, this, [this] { publishFilter(); });
}

void CDlg_Packet::publishFilter()
{
    rules_.sourcePort = ParsePortField(Ctl<QLineEdit>(this, kSourcePortField)->text().toStdString());
    rules_.destinationPort = ParsePortField(Ctl<QLineEdit>(this, kDestinationPortField)->text().toStdString());
    rules_.sourceAddress = Ctl<CIPAddressCtrl>(this, kSourceIpField)->text().toStdString();
    rules_.destinationAddress = Ctl<CIPAddressCtrl>(this, kDestinationIpField)->text().toStdString();
    engine_.PublishFilter(rules_);
}

void CDlg_Packet::showCounters()
{
    const PacketCounters &c = store_.counters();
    const std::pair<int, int32_t> shown[] = {
        {kCountTotal, c.total}, {kCountTcp, c.tcp}, {kCountUdp, c.udp}, {kCountIcmp, c.icmp}, {kCountIgmp, c.igmp}};
    for (auto [id, value] : shown)
        Ctl<QLabel>(this, id)->setText(QString::number(value));
}

void CDlg_Packet::pushBatch(std::vector<PacketRow> &&batch)
{
    pending_.push(std::move(batch));
}

void CDlg_Packet::applyPendingBatches()
{
    pending_.drainNow();
}

void CDlg_Packet::applyBatch(PendingPackets &&taken)
{
    // The last row reached by any means (the wheel, the bar, the keys) resumes following, even
    // when the move and the rows' own range change came in an order that left the flag behind.
    if (QScrollBar *bar = list_->verticalScrollBar(); !following_ && bar->value() >= bar->maximum())
        following_ = true;
    const bool reset = store_.Apply(std::move(taken)).reset;
    if (reset) {
        forgetSelection();  // the hex view keeps what it shows until the next click
        model_->replaced();
    } else {
        model_->appended();
    }
    if (following_)
        list_->scrollToBottom();
    showCounters();
    emit packetsApplied();
}

// The toggle ----------------------------------------------------------------------------------

void CDlg_Packet::OnCaptureToggle()
{
    if (toggle_->isChecked()) {
        // Failed or not, the toggle stays down and reads 停止 until pressed again; only a refused
        // filter expression puts it back up, as nothing was started that 停止 would end.
        startCapture();
        toggle_->setText(S(toggle_->isChecked() ? str::kCaptureStop : str::kCaptureListen));
    } else {
        stopCapture();
        toggle_->setText(S(str::kCaptureListen));
    }
}

bool CDlg_Packet::startCapture()
{
    interface_ = adapters_->currentIndex() >= 0 ? adapters_->currentText().toStdString() : std::string();
    // The expression goes to the set-up, which applies it where the packets are taken (in the
    // kernel, for the helper too); one that libpcap refuses starts nothing.
    filter_ = captureFilter_->text().trimmed().toStdString();
    CaptureSetUp setUp = setUp_();
    captureSocket_ = std::move(setUp.permissionSocket);
    std::string filterError = setUp.failedStep == CaptureSetUp::kFilter ? setUp.detail : std::string();
    if (setUp.failedStep == CaptureSetUp::kDone && setUp.source && !filter_.empty() &&
        setUp.source->filter() != filter_ && !setUp.source->SetFilter(filter_, &filterError))
        setUp.source.reset();
    if (!filterError.empty()) {
        setUp.source.reset();
        captureSocket_.close();
        toggle_->setChecked(false);
        pageMessage(S(str::kCaptureFilterFailed).arg(QString::fromStdString(filterError)), S(str::kPacketCaption),
                    PromptIcon::Exclamation, PromptButtons::Ok);
        return false;
    }
    if (setUp.failedStep != CaptureSetUp::kDone || !setUp.source) {
        // The adapter is named (when the failure came before one was chosen, that is said). A
        // hint follows when the fix is known: the set-up's own (the capture helper knows its
        // causes), else the capability hint, and that only when a permission was what failed.
        const QString adapter =
            setUp.device.empty() ? S(str::kCaptureAdapterUnknown) : QString::fromStdString(setUp.device);
        QString line = S(str::kCaptureSetUpFailedLog).arg(adapter, QString::fromStdString(setUp.detail));
        const bool permission = setUp.error == EPERM || setUp.error == EACCES;
        QString hint = QString::fromStdString(setUp.hint);
        if (hint.isEmpty() && permission)
            hint = S(str::kCaptureSetUpHint).arg(QCoreApplication::applicationFilePath());
        if (!hint.isEmpty())
            line += S(str::kCaptureSetUpHintLog).arg(hint);
        AppendLogLine(LogLine(line));
        pageMessage(S(CaptureSetUp::StepMessage(setUp.failedStep)));
        pageMessage(S(str::kCaptureSetUpFailed) + QString::number(setUp.error));
        // A missing permission is the one failure the user can mend at once: the fix is shown
        // where they are looking, not only in the system log.
        if (permission && !hint.isEmpty())
            pageMessage(S(str::kCapturePermissionBox).arg(hint));
        return false;
    }
    std::unique_ptr<PacketRecorder> recorder;
    const PromptAnswer answer =
        pageMessage(S(str::kAskRecordPackets), S(str::kPacketCaption), PromptIcon::Exclamation, PromptButtons::YesNo);
    if (answer == PromptAnswer::Yes)
        recorder = prepareRecording();
    preparePcapFile();
    AppendLogLine(LogLine(setUp.device.empty() ? S(str::kCaptureStarted)
                                               : S(str::kCaptureStartedOn).arg(QString::fromStdString(setUp.device))));
    publishFilter();
    engine_.Start(std::move(setUp.source), std::move(recorder));
    setChoicesEnabled(false);
    return true;
}

void CDlg_Packet::preparePcapFile()
{
    if (pcapPattern_.empty())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const QString name = QString::fromStdString(ExpandTimePattern(pcapPattern_, local));
    const std::string path = QDir::current().absoluteFilePath(name).toStdString();
    auto writer = std::make_unique<PcapWriter>();
    std::string error;
    if (!writer->Open(path, &error)) {
        // As for ippacket.txt: the capture goes on without the file; the log says why.
        AppendLogLine(LogLine(S(str::kPcapFileFailed).arg(QString::fromStdString(path + ": " + error))));
        return;
    }
    AppendLogLine(LogLine(S(str::kPcapFileRecording).arg(QString::fromStdString(path))));
    engine_.SetPcapWriter(std::move(writer), path);
}

std::unique_ptr<PacketRecorder> CDlg_Packet::prepareRecording()
{
    auto recorder = std::make_unique<PacketRecorder>();
    recorder->SetMaxBytes(maxRecordBytes_);
    const std::string path = (QDir::currentPath() + QLatin1Char('/') + S(str::kPacketRecordingFile)).toStdString();
    std::string error;
    if (!recorder->Prepare(path, CurrentTimeText(), TextCodec::current().encode(str::kPacketRecordingHeader), &error)) {
        // The capture goes on without its recording; the log says why.
        AppendLogLine(LogLine(S(str::kPacketRecordingStopped).arg(QString::fromStdString(path + ": " + error))));
        return nullptr;
    }
    return recorder;
}

void CDlg_Packet::stopCapture()
{
    const bool wasRunning = engine_.Running();
    engine_.Stop();
    applyPendingBatches();  // what the thread listed before it ended
    captureSocket_.close();
    // Whatever the kernel could not hand over is said, also when nothing else shows it.
    const CaptureEngine::Stats stats = engine_.LastStats();
    if (wasRunning && stats.kernelCounted)
        AppendLogLine(LogLine(S(str::kCaptureStoppedCounts).arg(stats.kernelReceived).arg(stats.kernelDropped)));
    setChoicesEnabled(true);
}

void CDlg_Packet::SavePacketsAsPcap()
{
    if (store_.rowCount() == 0) {
        pageMessage(S(str::kExportEmpty));
        return;
    }
    const QString remembered = QDir::currentPath();
    const std::optional<QString> chosen = pageSaveFileName(S(str::kPcapFilter));
    if (chosen) {
        QString name = *chosen;
        if (!name.endsWith(QStringLiteral(".pcap"), Qt::CaseInsensitive))
            name += QStringLiteral(".pcap");
        std::string error;
        // Batches are applied on this thread only: the store cannot change while it is saved.
        if (SavePacketsToPcap(store_, name.toStdString(), &error))
            pageMessage(S(str::kExportDone));
        else
            pageMessage(S(str::kWriteFileFailed).arg(name, QString::fromStdString(error)));
    }
    QDir::setCurrent(remembered);
}

// 清除 and the detail view ----------------------------------------------------------------------

void CDlg_Packet::ClearPackets()
{
    if (toggle_->text() != S(str::kCaptureListen)) {
        pageMessage(S(str::kStopCaptureFirst));
        return;
    }
    store_.ResetCounters();
    showCounters();
    store_.FreePacketStore();
    model_->replaced();
    forgetSelection();
    hex_->SetData(nullptr, 0);
}

int CDlg_Packet::checkedDetailMode() const
{
    if (Ctl<QRadioButton>(this, kHeader)->isChecked())
        return 1;
    if (Ctl<QRadioButton>(this, kPayload)->isChecked())
        return 2;
    return 0;
}

void CDlg_Packet::OnRowClicked()
{
    const QModelIndexList selected = list_->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.front().row();
    const PacketRecord *record = store_.FindPacket(row);
    if (!record) {
        forgetSelection();
        hex_->SetData(nullptr, 0);
        return;
    }
    selectedRow_ = row;
    selectedHeader_ = record->row.headerLength;
    ShowPacketDetail(checkedDetailMode());
}

void CDlg_Packet::ShowPacketDetail(int mode)
{
    const PacketRecord *record = store_.FindPacket(selectedRow_);
    if (!record)
        return;
    const std::span<const uint8_t> part = DetailPart(record->row.bytes, selectedHeader_, mode);
    hex_->SetData(part.data(), int32_t(part.size()));
}
