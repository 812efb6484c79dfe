#include "ui/CDialogPage.h"

#include "ui/DialogBuilder.h"

CDialogPage::CDialogPage(const DialogTemplate &tmpl, QWidget *parent) : QWidget(parent), tmpl_(tmpl) {}

void CDialogPage::Create(QWidget *parent)
{
    if (created_)
        return;
    created_ = true;
    setParent(parent);
    BuildDialog(this, tmpl_, [this](const ControlTemplate &c, QWidget *host) { return createCustomControl(c, host); });
    // A page is sized by its host, so only its natural size is kept.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    OnInitDialog();
}
