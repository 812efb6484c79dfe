#include "app/CDlg_About.h"

#include <QLabel>
#include <QPushButton>

#include "app/ProductSettings.h"
#include "res/ControlIds.h"
#include "ui/DialogBuilder.h"

namespace {
// The second line is a setting of any length: it may use the box's width up to the right edge of
// the OK button above it, wraps when it is longer still, and the box grows to show it whole.
void showWhole(QDialog *box, QLabel *line, const QPushButton *ok)
{
    const int margin = box->height() - (line->y() + line->height());
    const int width = ok->geometry().right() + 1 - line->x();
    int height = line->height();
    if (line->sizeHint().width() > width) {
        line->setWordWrap(true);
        height = qMax(height, line->heightForWidth(width));
    }
    line->setGeometry(line->x(), line->y(), width, height);
    box->setFixedSize(box->width(), qMax(box->height(), line->y() + height + margin));
}
}  // namespace

CDlg_About::CDlg_About(QWidget *parent) : QDialog(parent)
{
    BuildDialog(this, tmpl::kAbout100);
    auto *line = Ctl<QLabel>(this, id::about::kProductLine);
    // A setting is shown as the text it is, never as markup.
    line->setTextFormat(Qt::PlainText);
    line->setText(ProductSettings::current().aboutLine);
    auto *ok = Ctl<QPushButton>(this, id::about::kOk);
    showWhole(this, line, ok);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setAccessibleName(windowTitle());
}
