#include "pages/CDlg_CmdEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "codec/CodePageText.h"
#include "codec/TextCodec.h"
#include "net/SystemError.h"
#include "res/StringText.h"
#include "ui/DialogBuilder.h"
#include "ui/Prompts.h"

CDlg_CmdEdit::CDlg_CmdEdit(QWidget *parent) : CDialogPage(tmpl::kCmdEdit161, parent) {}

void CDlg_CmdEdit::OnInitDialog()
{
    connect(Ctl<QPushButton>(this, id::cmdedit::kSave), &QPushButton::clicked, this, &CDlg_CmdEdit::Save);
    connect(Ctl<QPushButton>(this, id::cmdedit::kClear), &QPushButton::clicked, this, &CDlg_CmdEdit::Clear);
    // Enter in a field presses the default button 保  存 (CDialogPage), once.
    Load();
}

void CDlg_CmdEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Clear();
        return;
    }
    CDialogPage::keyPressEvent(event);
}

void CDlg_CmdEdit::Load()
{
    const DataCommands commands = ReadDataCommandFile(DataCommandPath(CurrentDirectory()));
    for (size_t i = 0; i < kFieldIds.size(); ++i) {
        loadedBytes_[i] = commands.values[i];
        loadedText_[i] = FromCodePage(commands.values[i]);
        Ctl<QLineEdit>(this, kFieldIds[i])->setText(loadedText_[i]);
    }
}

void CDlg_CmdEdit::Save()
{
    DataCommands commands;
    std::array<QString, kFieldIds.size()> texts;
    for (size_t i = 0; i < kFieldIds.size(); ++i) {
        texts[i] = Ctl<QLineEdit>(this, kFieldIds[i])->text();
        commands.values[i] = texts[i] == loadedText_[i] ? loadedBytes_[i] : ToCodePage(texts[i]);
    }
    // A file that was not written (not opened, or cut short) is said so, with its reason, and is
    // never reported as saved. A byte-order mark the file begins with stays at its start.
    const std::string path = DataCommandPath(CurrentDirectory());
    commands.byteOrderMark = StartsWithByteOrderMark(path);
    const FileWriteResult result = WriteDataCommandFile(path, commands);
    if (!result) {
        pageMessage(S(str::kWriteFileFailed)
                        .arg(QString::fromStdString(path), QString::fromStdString(SystemErrorText(result.error))));
        return;
    }
    loadedBytes_ = commands.values;
    loadedText_ = texts;
    pageMessage(S(str::kCmdSaved));
}

void CDlg_CmdEdit::Clear()
{
    for (int id : kFieldIds)
        Ctl<QLineEdit>(this, id)->clear();
}
