#include "app/CDlg_About.h"

#include <QLabel>
#include <QPushButton>

#include "app/ProductSettings.h"
#include "ui/DialogBuilder.h"

CDlg_About::CDlg_About(QWidget *parent) : QDialog(parent)
{
    BuildDialog(this, tmpl::kAbout100);
    Ctl<QLabel>(this, 1101)->setText(ProductSettings::current().aboutLine);
    auto *ok = Ctl<QPushButton>(this, 1);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setAccessibleName(windowTitle());
}
