// The command editor page: nine stored data commands, three per traffic page, kept in
// datacmd.ini in the current directory.
#pragma once

#include <array>

#include "ui/CDialogPage.h"
#include "codec/DataCommandFile.h"

class CDlg_CmdEdit : public CDialogPage {
    Q_OBJECT
public:
    // The nine fields in file order: TCP data1..3, UDP data1..3, CLIENT data1..3.
    static constexpr std::array<int, 9> kFieldIds{1090, 1091, 1092, 1040, 1045, 1046, 1041, 1047, 1048};

    explicit CDlg_CmdEdit(QWidget *parent = nullptr);

    void Load();
    void Save();   // command 1, also Enter in a field
    void Clear();  // command 2, also Esc

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent *event) override;
};
