#include "ui/CIPAddressCtrl.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

CIPAddressCtrl::CIPAddressCtrl(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        auto *field = new QLineEdit(this);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        field->setFrame(false);
        field->setAccessibleName(QStringLiteral("%1").arg(i + 1));
        fields_[i] = field;
        layout->addWidget(field, 1);
    }
}

QString CIPAddressCtrl::text() const
{
    QStringList parts;
    bool empty = true;
    for (QLineEdit *f : fields_) {
        empty = empty && f->text().isEmpty();
        parts << (f->text().isEmpty() ? QStringLiteral("0") : f->text());
    }
    return empty ? QString() : parts.join(QLatin1Char('.'));
}

void CIPAddressCtrl::setText(const QString &dotted)
{
    const QStringList parts = dotted.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        clear();
        return;
    }
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int v = parts[i].toInt(&ok);
        if (!ok || v < 0 || v > 255) {
            clear();
            return;
        }
    }
    for (int i = 0; i < 4; ++i)
        fields_[i]->setText(QString::number(parts[i].toInt()));
}

void CIPAddressCtrl::clear()
{
    for (QLineEdit *f : fields_)
        f->clear();
}
