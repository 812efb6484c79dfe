/*
 * Edits the automatic reply rules of the three pages in one table and tries them on a test message
 * as they are typed. A copy of the whole file is held in memory; the table shows one page of it,
 * and showPage() puts the edits back into the copy when another page is chosen. Nothing reaches
 * the disk until save(), which compiles all pages before writing and then signals through the
 * notifier. Most edits rerun the test, which reads the table straight from its widgets, so a row
 * must be complete before a signal gets through.
 */
#include "traffic/ReplyRulesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "codec/CodePageText.h"
#include "codec/Escapes.h"
#include "codec/PayloadCodec.h"
#include "codec/TextCodec.h"
#include "net/SystemError.h"
#include "res/FramingStrings.h"
#include "res/StringText.h"

namespace {

// The columns' positions; kHeaders must follow the same order, and kColumns is their number.
enum Column { kMatch, kOver, kPattern, kReplyHex, kReply, kChecksum, kOrder, kFrom, kDelay, kColumns };
constexpr const char *kHeaders[] = {str::kRulesColumnMatch,    str::kRulesColumnOver,  str::kRulesColumnPattern,
                                    str::kRulesColumnReplyHex, str::kRulesColumnReply, str::kRulesColumnChecksum,
                                    str::kRulesColumnOrder,    str::kRulesColumnFrom,  str::kRulesColumnDelay};
// Indexed like the pages of the rules file, both in the page box and in the messages of save().
constexpr const char *kPageNames[] = {str::kMenuTcpServer, str::kMenuUdpServer, str::kMenuClient};

QComboBox *choice(std::initializer_list<QString> items, int current)
{
    auto *box = new QComboBox;
    box->addItems(items);
    box->setCurrentIndex(current);
    return box;
}

QString hexOf(std::string_view bytes)
{
    return QString::fromStdString(FormatPayload(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), true))
        .trimmed();
}

}  // namespace

// A single instance for the whole program, created on first use, so listeners can connect without
// a dialog being open.
RulesNotifier &ReplyRulesDialog::notifier()
{
    static RulesNotifier instance;
    return instance;
}

// open() returns at once with the dialog still showing. The dialog deletes itself when closed, so
// the returned pointer is valid only until then.
ReplyRulesDialog *ReplyRulesDialog::showFor(DataCommandPage page, QWidget *parent)
{
    auto *dialog = new ReplyRulesDialog(page, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

ReplyRulesDialog::ReplyRulesDialog(DataCommandPage page, QWidget *parent)
    : QDialog(parent),
      file_(ReadReplyRulesFile(ReplyRulesPath(CurrentDirectory()), TextCodec::current()))
{
    setObjectName(QStringLiteral("replyRules"));
    setWindowTitle(S(str::kRulesTitle));
    resize(900, 420);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    page_ = new QComboBox;
    page_->setObjectName(QStringLiteral("page"));
    for (const char *name : kPageNames)
        page_->addItem(S(name));
    top->addWidget(new QLabel(S(str::kRulesPage)));
    top->addWidget(page_);
    noReplyOtherwise_ = new QCheckBox(S(str::kRulesNoReplyOtherwise));
    noReplyOtherwise_->setObjectName(QStringLiteral("noReplyOtherwise"));
    top->addWidget(noReplyOtherwise_);
    top->addStretch();
    layout->addLayout(top);

    table_ = new QTableWidget(0, kColumns);
    table_->setObjectName(QStringLiteral("rules"));
    QStringList headers;
    for (const char *h : kHeaders)
        headers << S(h);
    table_->setHorizontalHeaderLabels(headers);
    table_->horizontalHeader()->setSectionResizeMode(kPattern, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(kReply, QHeaderView::Stretch);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(table_);

    auto *buttons = new QHBoxLayout;
    // Returns the button so that a caller can go on to name it, as is done for the save button.
    auto button = [&](const char *text, auto handler) {
        auto *b = new QPushButton(S(text));
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    button(str::kRulesAdd, [this] { addRow(ReplyRule{}); });
    button(str::kRulesRemove, [this] {
        if (const int row = selectedRow(); row >= 0)
            table_->removeRow(row);
    });
    button(str::kRulesUp, [this] { moveRow(-1); });
    button(str::kRulesDown, [this] { moveRow(1); });
    buttons->addStretch();
    button(str::kRulesSave, [this] { save(); })->setObjectName(QStringLiteral("save"));
    // Closing drops edits that were not saved, since they exist only in this dialog's copy.
    button(str::kRulesClose, [this] { reject(); });
    layout->addLayout(buttons);

    auto *test = new QHBoxLayout;
    test_ = new QLineEdit;
    test_->setObjectName(QStringLiteral("test"));
    testHex_ = new QCheckBox(S(str::kRulesTestHex));
    testHex_->setObjectName(QStringLiteral("testHex"));
    test->addWidget(new QLabel(S(str::kRulesTest)));
    test->addWidget(test_, 1);
    test->addWidget(testHex_);
    layout->addLayout(test);
    testResult_ = new QLabel;
    testResult_->setObjectName(QStringLiteral("testResult"));
    testResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(testResult_);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    connect(test_, &QLineEdit::textChanged, this, &ReplyRulesDialog::runTest);
    connect(testHex_, &QCheckBox::toggled, this, &ReplyRulesDialog::runTest);
    connect(table_, &QTableWidget::itemChanged, this, &ReplyRulesDialog::runTest);
    connect(noReplyOtherwise_, &QCheckBox::toggled, this, &ReplyRulesDialog::runTest);
    // shown_ is set first and the page box is connected last, so showPage() runs just once here
    // and finds index equal to shown_. Otherwise it would store the still empty table over a page
    // read from the file.
    shown_ = int(page);
    page_->setCurrentIndex(shown_);
    showPage(shown_);
    connect(page_, &QComboBox::currentIndexChanged, this, &ReplyRulesDialog::showPage);
}

void ReplyRulesDialog::showPage(int index)
{
    // An equal index means a reload from file_, as at construction and after moveRow(); storing
    // the table then would overwrite what is about to be shown.
    if (index != shown_)
        file_.pages[size_t(shown_)] = shownTable();
    shown_ = index;
    const ReplyRuleTable &table = file_.pages[size_t(index)];
    table_->setRowCount(0);
    for (const ReplyRule &rule : table.rules)
        addRow(rule);
    noReplyOtherwise_->setChecked(table.noReplyOtherwise);
    // Needed as a separate call because addRow() silences the table and the check box signals only
    // when its state changes.
    runTest();
}

void ReplyRulesDialog::addRow(const ReplyRule &rule)
{
    // Setting an item emits itemChanged, which would start runTest() on a half-built row, where
    // shownTable() would call into combo boxes that do not exist yet.
    const QSignalBlocker quiet(table_);
    const int row = table_->rowCount();
    table_->insertRow(row);
    // Combo boxes set as cell widgets do not trigger the table's itemChanged, so each is connected
    // to the test itself.
    auto watch = [this](QComboBox *box) {
        connect(box, &QComboBox::currentIndexChanged, this, &ReplyRulesDialog::runTest);
        return box;
    };
    // The items must stand in the order of MatchKind's values, because shownTable() casts the
    // index straight back to a kind.
    table_->setCellWidget(
        row, kMatch,
        watch(choice({S(str::kMatchExact), S(str::kMatchPrefix), S(str::kMatchContains), S(str::kMatchRegex)},
                     int(rule.kind))));
    table_->setCellWidget(row, kOver, watch(choice({S(str::kOverText), S(str::kOverHex)}, rule.matchHex ? 1 : 0)));
    table_->setItem(row, kPattern, new QTableWidgetItem(QString::fromStdString(rule.pattern)));
    table_->setCellWidget(row, kReplyHex, watch(choice({S(str::kOverText), S(str::kOverHex)}, rule.replyHex ? 1 : 0)));
    table_->setItem(row, kReply, new QTableWidgetItem(QString::fromStdString(rule.reply)));
    auto *check = new QComboBox;
    for (ChecksumKind kind : kChecksumKinds)
        check->addItem(QString::fromUtf8(ChecksumDisplayName(kind).data()), int(kind));
    // Uses the kind's value as an index, so kChecksumKinds has to list the kinds by value from 0;
    // shownTable() goes back through the same array.
    check->setCurrentIndex(int(rule.checksum.kind));
    table_->setCellWidget(row, kChecksum, watch(check));
    table_->setCellWidget(
        row, kOrder,
        watch(choice({S(str::kBigEndian), S(str::kLittleEndian)}, rule.checksum.order == ByteOrder::Little ? 1 : 0)));
    table_->setItem(row, kFrom, new QTableWidgetItem(QString::number(rule.checksum.offset)));
    table_->setItem(row, kDelay, new QTableWidgetItem(QString::number(rule.delayMs)));
}

ReplyRuleTable ReplyRulesDialog::shownTable() const
{
    ReplyRuleTable table;
    table.noReplyOtherwise = noReplyOtherwise_->isChecked();
    auto index = [this](int row, int column) {
        return static_cast<QComboBox *>(table_->cellWidget(row, column))->currentIndex();
    };
    auto text = [this](int row, int column) {
        const QTableWidgetItem *item = table_->item(row, column);
        return item ? item->text().toStdString() : std::string();
    };
    for (int row = 0; row < table_->rowCount(); ++row) {
        ReplyRule rule;
        rule.kind = MatchKind(index(row, kMatch));
        rule.matchHex = index(row, kOver) == 1;
        rule.pattern = text(row, kPattern);
        rule.replyHex = index(row, kReplyHex) == 1;
        rule.reply = text(row, kReply);
        rule.checksum.kind = kChecksumKinds[std::max(0, index(row, kChecksum))];
        rule.checksum.order = index(row, kOrder) == 1 ? ByteOrder::Little : ByteOrder::Big;
        bool ok = false;
        const int delay = QString::fromStdString(text(row, kDelay)).toInt(&ok);
        // A delay of "250" gives 250, while "12x" or an empty cell gives -1, so that it is not
        // taken for a reply without delay.
        rule.delayMs = ok ? delay : -1;  // refused by the compiler with its reason
        const uint from = QString::fromStdString(text(row, kFrom)).toUInt(&ok);
        // Text that is not an unsigned number counts as offset 0.
        rule.checksum.offset = ok ? from : 0;
        table.rules.push_back(rule);
    }
    return table;
}

int ReplyRulesDialog::selectedRow() const
{
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    // With several rows selected, the top row of the first range counts. Without a selection it is
    // the current row, which is -1 when there is none.
    return ranges.isEmpty() ? table_->currentRow() : ranges.first().topRow();
}

void ReplyRulesDialog::moveRow(int by)
{
    const int row = selectedRow();
    ReplyRuleTable table = shownTable();
    if (row < 0 || row + by < 0 || row + by >= int(table.rules.size()))
        return;
    // The rules are swapped as data and the table is rebuilt, since a table cannot move its cell
    // widgets between rows. With row 2 and by -1, entries 2 and 1 change places and row 1 ends up
    // selected.
    std::swap(table.rules[size_t(row)], table.rules[size_t(row + by)]);
    // Must come before showPage(), which reloads from file_ and would otherwise bring back the old
    // order.
    file_.pages[size_t(shown_)] = table;
    showPage(shown_);
    // The rebuild removed the old rows, so the moved rule is selected again and can be moved
    // further.
    table_->selectRow(row + by);
}

void ReplyRulesDialog::runTest()
{
    // Compiles the table as it stands, unsaved edits included, so a mistake shows up here while it
    // is being typed.
    const CompiledRulesResult compiled = CompileReplyRules(shownTable(), TextCodec::current());
    if (!compiled.rules) {
        const RuleError &e = compiled.errors.front();
        testResult_->setText(S(str::kRuleRefused).arg(e.rule + 1).arg(QString::fromStdString(e.reason)));
        return;
    }
    std::string message;
    if (testHex_->isChecked()) {
        const std::optional<std::string> bytes = ParseHexBytes(test_->text().toStdString());
        if (!bytes) {
            testResult_->setText(S(str::kRuleBadHex));
            return;
        }
        message = *bytes;
    } else {
        // Typed text is converted to code page bytes, because rules are matched against bytes as
        // they would be received.
        message = ToCodePage(test_->text());
    }
    const std::optional<RuleAnswer> answer = compiled.rules->Match(message);
    if (!answer) {
        testResult_->setText(S(str::kRulesTestNone));
        return;
    }
    testResult_->setText(S(str::kRulesTestAnswer).arg(answer->rule + 1).arg(answer->delayMs).arg(hexOf(answer->bytes)));
}

bool ReplyRulesDialog::save()
{
    // Edits to the page on display are otherwise stored only on a page change, so they are fetched
    // first.
    file_.pages[size_t(shown_)] = shownTable();
    for (size_t p = 0; p < file_.pages.size(); ++p) {
        // All pages are compiled before the write, so one bad rule on any page leaves the file
        // untouched.
        const CompiledRulesResult compiled = CompileReplyRules(file_.pages[p], TextCodec::current());
        if (!compiled.rules) {
            const RuleError &e = compiled.errors.front();
            // Brings up the page with the bad rule through showPage(); if it is already on
            // display, the index does not change and the table stays as it is.
            page_->setCurrentIndex(int(p));
            status_->setText(S(kPageNames[p]) + QLatin1Char(' ') +
                             S(str::kRuleRefused).arg(e.rule + 1).arg(QString::fromStdString(e.reason)));
            return false;
        }
    }
    const std::string path = ReplyRulesPath(CurrentDirectory());
    const FileWriteResult written = WriteReplyRulesFile(path, file_, TextCodec::current());
    if (!written) {
        status_->setText(
            S(str::kSettingsSaveFailed)
                .arg(QString::fromStdString(path), QString::fromStdString(SystemErrorText(written.error))));
        return false;
    }
    status_->setText(S(str::kRulesSaved).arg(QString::fromStdString(path)));
    // Sent only after a successful write, so listeners that read the file again find the new
    // rules.
    notifier().saved();
    return true;
}
