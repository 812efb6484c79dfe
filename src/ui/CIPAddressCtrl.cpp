/*
 * Builds four line edits in a row and joins them into one address field through two routes. Typed
 * text comes back through each box's textEdited signal, which caps the number and moves on after a
 * third digit; keys that may leave a box are caught earlier, in eventFilter. Both routes find
 * their box by its position in fields_ and use enterField to move forward, or back with the
 * keyboard. text() and setText() convert between the boxes and the dotted form.
 */
#include "ui/CIPAddressCtrl.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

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
        // Stored before the event filter is installed, because eventFilter recognises a box only
        // by finding it in fields_.
        fields_[i] = field;
        layout->addWidget(field, 1);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            // The validator lets "256".."999" through as unfinished input; a box holds 0-255, so
            // a larger number becomes 255, as the address control users know does.
            if (text.toInt() > 255)
                fields_[i]->setText(QStringLiteral("255"));
            // Setting 255 emits no textEdited, so this does not run again for it, and it leaves
            // the cursor at the end: typing 300 gives 255 and moves on. A digit inserted before
            // "23" also makes three, but the cursor is then at 1 and the focus stays.
            if (i < 3 && fields_[i]->text().size() == 3 && fields_[i]->cursorPosition() == 3)
                enterField(i + 1, true);
        });
    }
}

// Returns -1 for an object that is not one of the boxes; eventFilter then passes the event on.
int CIPAddressCtrl::indexOf(QObject *field) const
{
    for (int i = 0; i < 4; ++i)
        if (fields_[i] == field)
            return i;
    return -1;
}

// Into box `index`: its whole text selected when entered going forward (typing replaces it),
// the cursor at its end when going back.
void CIPAddressCtrl::enterField(int index, bool atStart)
{
    QLineEdit *f = fields_[index];
    f->setFocus();
    if (atStart)
        f->selectAll();
    else
        f->setCursorPosition(int(f->text().size()));
}

bool CIPAddressCtrl::eventFilter(QObject *watched, QEvent *event)
{
    const int i = indexOf(watched);
    if (i < 0 || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    QLineEdit *f = fields_[i];
    // With text selected neither edge counts, so Backspace deletes the selection and the arrows
    // act inside the box.
    const bool atStart = f->cursorPosition() == 0 && !f->hasSelectedText();
    const bool atEnd = f->cursorPosition() == f->text().size() && !f->hasSelectedText();
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        if (i < 3 && !f->text().isEmpty())
            enterField(i + 1, true);
        return true;  // never typed into a box
    case Qt::Key_Backspace:
    case Qt::Key_Left:
        if (i > 0 && atStart) {
            enterField(i - 1, false);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (i < 3 && atEnd) {
            fields_[i + 1]->setFocus();
            fields_[i + 1]->setCursorPosition(0);
            return true;
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

QString CIPAddressCtrl::text() const
{
    // Each box as the number it holds: "02" typed in a box is 2, as the address it names.
    QStringList parts;
    bool empty = true;
    for (QLineEdit *f : fields_) {
        empty = empty && f->text().isEmpty();
        parts << QString::number(std::clamp(f->text().toInt(), 0, 255));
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
    // All four parts are checked before a box is written, so a bad last part clears the field
    // instead of leaving half an address.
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
