// The packet list as screen readers and UI automation read it while packets arrive: its rows are
// the model's rows after every batch, the reset at 1000 rows included, and a reader still holding
// the row count from before a reset gets no cells for the rows gone, without a warning for each.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "capture/CDlg_Packet.h"
#include "capture/PacketListModel.h"
#include "capture/PacketStore.h"
#include "res/ControlIds.h"
#include "support/PageFixture.h"
#include "ui/Clock.h"

namespace {

// Counts Qt's warnings about the accessible table while it lives.
class TableWarnings {
public:
    TableWarnings()
    {
        previous_ = qInstallMessageHandler(&TableWarnings::handle);
        count_ = 0;
    }
    ~TableWarnings() { qInstallMessageHandler(previous_); }
    int count() const { return count_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(QLatin1String("QAccessibleTable")) || message.contains(QLatin1String("Invalid index")))
            ++count_;
        else if (previous_)
            previous_(type, context, message);
    }
    static inline QtMessageHandler previous_ = nullptr;
    static inline int count_ = 0;
};

PacketRow RowOf(int serial)
{
    PacketRow row;
    row.protocol = 17;
    const std::string text = std::to_string(serial);
    row.sourcePort.assign(text);  // tells the rows apart
    row.bytes = {uint8_t(serial), uint8_t(serial >> 8)};
    return row;
}

// The list as the packet page sets it up, fed batch by batch.
class PacketListReading : public ::testing::Test {
protected:
    void SetUp() override
    {
        view_.setModel(&model_);
        view_.setSelectionBehavior(QAbstractItemView::SelectRows);
        view_.verticalHeader()->hide();
        view_.resize(700, 300);
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
        acc_ = QAccessible::queryAccessibleInterface(&view_);
        ASSERT_NE(acc_, nullptr);
        ASSERT_NE(acc_->tableInterface(), nullptr);
    }
    // One batch of `n` packets, applied as the page applies it.
    bool batch(int n)
    {
        std::vector<PacketRow> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(RowOf(serial_++));
        const bool reset = store_.Apply(std::move(rows)).reset;
        if (reset)
            model_.replaced();
        else
            model_.appended();
        return reset;
    }
    QString listed(int row) const { return model_.index(row, kColSourcePort).data().toString(); }

    PacketStore store_;
    PacketListModel model_{store_};
    QTableView view_;
    QAccessibleInterface *acc_ = nullptr;
    int serial_ = 0;
};

TEST_F(PacketListReading, RowsFollowTheModelThroughTheResets)
{
    QAccessibleTableInterface *table = acc_->tableInterface();
    TableWarnings warnings;
    int resets = 0;
    for (int i = 0; i < 60; ++i) {  // 2,220 packets: two resets
        resets += batch(37) ? 1 : 0;
        const int rows = model_.rowCount();
        ASSERT_EQ(table->rowCount(), rows) << "batch " << i;
        ASSERT_EQ(table->columnCount(), kColumnCount);
        ASSERT_EQ(acc_->childCount(), (rows + 1) * kColumnCount);
        // The first and the last row read what the list shows there now, after a reset too, when
        // the first row is another packet than a reader last saw there.
        QAccessibleInterface *first = table->cellAt(0, kColSourcePort);
        QAccessibleInterface *last = acc_->child(rows * kColumnCount + kColSourcePort);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(first->text(QAccessible::Name), listed(0)) << "batch " << i;
        EXPECT_EQ(last->text(QAccessible::Name), listed(rows - 1)) << "batch " << i;
        EXPECT_EQ(last->tableCellInterface()->rowIndex(), rows - 1);
        EXPECT_EQ(acc_->indexOfChild(last), rows * kColumnCount + kColSourcePort);
        EXPECT_EQ(last->parent(), acc_);
    }
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(acc_->child(kColSourcePort)->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(acc_->child(kColSourcePort)->text(QAccessible::Name),
              model_.headerData(kColSourcePort, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_EQ(warnings.count(), 0);
}

// A reader counts the children, a batch arrives, and it reads the children it counted: past a
// reset most of those rows are gone.
TEST_F(PacketListReading, AReaderWithAnOldRowCountGetsNoCellsForTheRowsGone)
{
    TableWarnings warnings;
    int resets = 0, gone = 0;
    for (int i = 0; i < 60; ++i) {
        const int counted = acc_->childCount();
        resets += batch(37) ? 1 : 0;
        const int now = acc_->childCount();
        for (int child = 0; child < counted; ++child) {
            QAccessibleInterface *c = acc_->child(child);
            if (child < now) {
                ASSERT_NE(c, nullptr) << child;
            } else {
                ASSERT_EQ(c, nullptr) << child;
                ++gone;
            }
        }
    }
    EXPECT_EQ(resets, 2);
    EXPECT_GT(gone, 10000);
    EXPECT_EQ(warnings.count(), 0);
}

TEST_F(PacketListReading, SelectionIsTheViewsOwn)
{
    batch(20);
    QAccessibleTableInterface *table = acc_->tableInterface();
    view_.selectRow(4);
    EXPECT_EQ(table->selectedRows(), QList<int>{4});
    EXPECT_TRUE(table->isRowSelected(4));
    EXPECT_TRUE(table->cellAt(4, 0)->tableCellInterface()->isSelected());
    EXPECT_TRUE(table->cellAt(4, 1)->state().selected);
    EXPECT_FALSE(table->cellAt(5, 1)->state().selected);
    EXPECT_TRUE(table->selectRow(7));
    EXPECT_EQ(view_.selectionModel()->selectedRows().value(0).row(), 7);
    EXPECT_FALSE(table->selectRow(20));
}

class PacketPageList : public testing_support::PageTest<CDlg_Packet> {
protected:
    void beforePage() override { SetCurrentTimeText("2024-01-02 03:04:05"); }
};

TEST_F(PacketPageList, IsReadAsRowsOfTheModel)
{
    auto *list = ctl<QTableView>(id::packet::kList);
    ASSERT_NE(list, nullptr);
    TableWarnings warnings;
    QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(acc, nullptr);
    ASSERT_NE(acc->tableInterface(), nullptr);
    EXPECT_EQ(acc->tableInterface()->rowCount(), 0);
    EXPECT_EQ(acc->childCount(), kColumnCount);        // the column headers
    EXPECT_EQ(acc->child(kColumnCount * 3), nullptr);  // no rows yet, and nothing to warn about
    EXPECT_EQ(warnings.count(), 0);
}

}  // namespace
