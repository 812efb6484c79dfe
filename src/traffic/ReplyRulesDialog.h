// The dialog of the reply rules of the three traffic pages, from the 功能 menu and from a page's
// display: a table per page, "no reply otherwise", and a test field that shows which rule answers
// a typed message and with what bytes. 保存 refuses a table with a bad rule, saying which and why
// in the dialog, and otherwise writes replyrules.ini in the current directory; every page then
// takes its new table.
#pragma once

#include <QDialog>
#include <QObject>

#include "codec/DataCommandFile.h"
#include "codec/ReplyRulesFile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

// Tells the pages that replyrules.ini or framing.ini has been written.
class RulesNotifier : public QObject {
    Q_OBJECT
signals:
    void saved();
};

class ReplyRulesDialog : public QDialog {
    Q_OBJECT
public:
    ReplyRulesDialog(DataCommandPage page, QWidget *parent);

    // Opens a dialog on that page's table (window-modal, without a loop of its own).
    static ReplyRulesDialog *showFor(DataCommandPage page, QWidget *parent);
    static RulesNotifier &notifier();

    // The fields' rules of the page shown; the whole file as edited.
    ReplyRuleTable shownTable() const;
    // Writes the file when every page's table compiles; false with the reason shown otherwise.
    bool save();

private:
    void showPage(int index);
    void addRow(const ReplyRule &rule);
    void moveRow(int by);
    void runTest();
    int selectedRow() const;

    ReplyRulesFile file_;
    int shown_ = 0;
    QComboBox *page_ = nullptr;
    QTableWidget *table_ = nullptr;
    QCheckBox *noReplyOtherwise_ = nullptr;
    QLineEdit *test_ = nullptr;
    QCheckBox *testHex_ = nullptr;
    QLabel *testResult_ = nullptr;
    QLabel *status_ = nullptr;
};
