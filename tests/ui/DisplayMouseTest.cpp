// Copy by double-click while lines arrive: the line copied is the one under the pointer at the
// first click, however many lines came in between the clicks, and the view does not move while a
// button is down.
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/CExtentListBox.h"

namespace {

class DisplayMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.resize(500, 400);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        for (int i = 0; i < 30; ++i)
            addLine();
        list.lines()->flush();
    }

    void addLine()
    {
        const QByteArray bytes = "line " + QByteArray::number(next++);
        list.InsertData(0, QStringLiteral("127.0.0.1:5000"), reinterpret_cast<const uint8_t *>(bytes.constData()),
                        size_t(bytes.size()), false);
    }

    void send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, list.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
    }

    // The lines that came while the pointer rested: a flush lets the view take them.
    void traffic(int lines)
    {
        for (int i = 0; i < lines; ++i)
            addLine();
        QTest::qWait(CExtentListBox::kFlushIntervalMs * 2);
    }

    CExtentListBox list;
    int next = 0;
};

TEST_F(DisplayMouse, DoubleClickTakesTheLineOfTheFirstClick)
{
    QSignalSpy clicked(&list, &QAbstractItemView::doubleClicked);
    const QPoint at = list.visualRect(list.model()->index(3, 0)).center();
    const QString wanted = list.GetText(3);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    traffic(5);  // row 3 now shows another line
    ASSERT_EQ(list.model()->rowCount(), 35);
    ASSERT_NE(list.GetText(3), wanted);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toModelIndex().data().toString(), wanted);
    ASSERT_GE(list.GetCurSel(), 0);
    EXPECT_EQ(list.GetText(list.GetCurSel()), wanted);
}

TEST_F(DisplayMouse, ViewStaysStillWhileAButtonIsDown)
{
    const QPoint at = list.visualRect(list.model()->index(2, 0)).center();
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    traffic(7);
    EXPECT_EQ(list.model()->rowCount(), 30);  // nothing moved under the pointer
    EXPECT_EQ(list.lines()->pending(), 7);
    EXPECT_EQ(list.GetCount(), 37);  // the lines are kept all the same
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.model()->rowCount() == 37; }, 2000));
}

}  // namespace
