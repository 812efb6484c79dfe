#include "app/CDlg_Log.h"

#include <QResizeEvent>

#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

CDlg_Log::CDlg_Log(QWidget *parent) : CDialogPage(tmpl::kLog144, parent) {}

CDlg_Log::~CDlg_Log()
{
    if (SystemLog() == list())
        SetSystemLog(nullptr);
}

CExtentListBox *CDlg_Log::list() const
{
    return Ctl<CExtentListBox>(this, 1049);
}

void CDlg_Log::OnInitDialog()
{
    // The list fills the page whatever size the host gives it.
    list()->setGeometry(rect());
    SetSystemLog(list());
}

void CDlg_Log::resizeEvent(QResizeEvent *event)
{
    CDialogPage::resizeEvent(event);
    if (CExtentListBox *l = list())
        l->setGeometry(rect());
}
