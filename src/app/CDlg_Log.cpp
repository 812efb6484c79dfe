#include "app/CDlg_Log.h"

#include <QResizeEvent>
#include <algorithm>
#include <limits>

#include "app/ProductSettings.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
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
    return Ctl<CExtentListBox>(this, id::log::kDisplay);
}

void CDlg_Log::OnInitDialog()
{
    // The list fills the page whatever size the host gives it.
    list()->setGeometry(rect());
    // Bounded, newest lines kept; the bottom line says how many older ones went. The displays'
    // bound is set here too: the log page initialises before anything can be received.
    const ProductSettings &settings = ProductSettings::current();
    LineListModel *lines = list()->lines();
    lines->setDropNote(S(str::kLogLinesDropped));
    lines->setMaxLines(size_t(std::min<uint64_t>(settings.logMaxLines, std::numeric_limits<int>::max())));
    lines->setMaxBytes(0);  // its lines are short texts of our own: the lines bound is the bound
    LineListModel::setDefaultMaxBytes(size_t(settings.displayMaxBytes));
    SetSystemLog(list());
}

void CDlg_Log::resizeEvent(QResizeEvent *event)
{
    CDialogPage::resizeEvent(event);
    if (CExtentListBox *l = list())
        l->setGeometry(rect());
}
