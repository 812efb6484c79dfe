#include "pages/CDlg_CmdEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "ui/DialogBuilder.h"
#include "ui/Prompts.h"
#include "res/Strings.h"
#include "codec/CodePageText.h"
#include "codec/TextCodec.h"

CDlg_CmdEdit::CDlg_CmdEdit(QWidget *parent) : CDialogPage(tmpl::kCmdEdit161, parent) {}

void CDlg_CmdEdit::OnInitDialog()
{
    connect(Ctl<QPushButton>(this, 1), &QPushButton::clicked, this, &CDlg_CmdEdit::Save);
    connect(Ctl<QPushButton>(this, 2), &QPushButton::clicked, this, &CDlg_CmdEdit::Clear);
    for (int id : kFieldIds)
        connect(Ctl<QLineEdit>(this, id), &QLineEdit::returnPressed, this, &CDlg_CmdEdit::Save);
    Load();
}

void CDlg_CmdEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Clear();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Save();
        return;
    }
    CDialogPage::keyPressEvent(event);
}

void CDlg_CmdEdit::Load()
{
    const DataCommands commands = ReadDataCommandFile(DataCommandPath(CurrentDirectory()));
    for (size_t i = 0; i < kFieldIds.size(); ++i)
        Ctl<QLineEdit>(this, kFieldIds[i])->setText(FromCodePage(commands.values[i]));
}

void CDlg_CmdEdit::Save()
{
    DataCommands commands;
    for (size_t i = 0; i < kFieldIds.size(); ++i) {
        commands.values[i] = ToCodePage(Ctl<QLineEdit>(this, kFieldIds[i])->text());
    }
    // A file that cannot be written is not reported as saved.
    if (WriteDataCommandFile(DataCommandPath(CurrentDirectory()), commands))
        pageMessage(QString::fromUtf8(str::kCmdSaved));
}

void CDlg_CmdEdit::Clear()
{
    for (int id : kFieldIds)
        Ctl<QLineEdit>(this, id)->clear();
}
