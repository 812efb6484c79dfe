// The system log page: one list, newest line on top.
#pragma once

#include "ui/CDialogPage.h"

class CExtentListBox;

class CDlg_Log : public CDialogPage {
    Q_OBJECT
public:
    explicit CDlg_Log(QWidget *parent = nullptr);
    ~CDlg_Log() override;
    CExtentListBox *list() const;

protected:
    void OnInitDialog() override;
    void resizeEvent(QResizeEvent *event) override;
};
