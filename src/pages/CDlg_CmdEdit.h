// The command editor page: nine stored data commands, three per traffic page, kept in
// datacmd.ini in the current directory.
#pragma once

#include <QString>
#include <array>
#include <string>

#include "codec/DataCommandFile.h"
#include "res/ControlIds.h"
#include "ui/CDialogPage.h"

class CDlg_CmdEdit : public CDialogPage {
    Q_OBJECT
public:
    // The nine fields in file order: TCP data1..3, UDP data1..3, CLIENT data1..3.
    static constexpr std::array<int, 9> kFieldIds{
        id::cmdedit::kTcpRow1,    id::cmdedit::kTcpRow2,    id::cmdedit::kTcpRow3,
        id::cmdedit::kUdpRow1,    id::cmdedit::kUdpRow2,    id::cmdedit::kUdpRow3,
        id::cmdedit::kClientRow1, id::cmdedit::kClientRow2, id::cmdedit::kClientRow3,
    };

    explicit CDlg_CmdEdit(QWidget *parent = nullptr);

    void Load();
    void Save();   // command 1, also Enter in a field
    void Clear();  // command 2, also Esc

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // What each field was loaded (or last saved) with: its bytes and the text they showed as.
    // A field whose text is still that text is written back as those bytes, so that bytes the
    // code page cannot show (or a character cut by the 511-byte rule) survive a load and save.
    std::array<std::string, kFieldIds.size()> loadedBytes_;
    std::array<QString, kFieldIds.size()> loadedText_;
};
