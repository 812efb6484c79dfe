#include "ui/DialogBuilder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include "ui/CExtentListBox.h"
#include "ui/CIPAddressCtrl.h"
#include "ui/Icons.h"

QFont DialogFont(int points)
{
    QFont font;
    // 宋体 where it is installed; otherwise a font that renders the same Chinese texts.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
    font.setPointSize(points);
    return font;
}

DialogUnits::DialogUnits(const QFont &font)
{
    const QFontMetricsF fm(font);
    // The dialog base unit of the platform this layout comes from: the mean width of the Latin
    // letters, and the character height.
    baseX_ = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    baseY_ = fm.height();
}

// Four horizontal units make one base width and eight vertical units one base height: with a base
// width of 7 pixels, 50 units are 87.5, rounded to 88.
int DialogUnits::x(int units) const
{
    return qRound(units * baseX_ / 4.0);
}

int DialogUnits::y(int units) const
{
    return qRound(units * baseY_ / 8.0);
}

// Converts both edges and subtracts, rather than converting the width, so that neighbours meet
// exactly. With a base width of 7, a control at 2 that is 1 wide runs from pixel 4 to 5, where the
// control at 3 starts; a width converted by itself would be 2 and overlap it.
QRect DialogUnits::rect(int x0, int y0, int w, int h) const
{
    const int left = x(x0), top = y(y0);
    return {left, top, x(x0 + w) - left, y(y0 + h) - top};
}

namespace {

QString textOf(const ControlTemplate &c)
{
    return QString::fromUtf8(c.text);
}

// Creates the widget as a child of host, or returns null for a Custom control. The caller passes
// in the open radio group and gets it back, possibly replaced; each new group is also added to
// groups.
QWidget *makeControl(const ControlTemplate &c, QWidget *host, QButtonGroup *&group, QList<QButtonGroup *> &groups)
{
    using K = ControlKind;
    switch (c.kind) {
    case K::Label:
    case K::CenteredLabel: {
        auto *label = new QLabel(textOf(c), host);
        label->setAlignment(c.kind == K::CenteredLabel ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    }
    case K::GroupBox: return new QGroupBox(textOf(c), host);
    case K::Frame: {
        auto *frame = new QFrame(host);
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        return frame;
    }
    case K::Edit: {
        auto *edit = new QLineEdit(host);
        KeepOnOneLine(edit);
        return edit;
    }
    case K::NumberEdit: {
        auto *edit = new QLineEdit(host);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        return edit;
    }
    case K::ReadOnlyCentered: {
        auto *edit = new QLineEdit(host);
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignCenter);
        return edit;
    }
    case K::DropList:
    case K::SortedDropList: {
        auto *combo = new QComboBox(host);
        combo->setEditable(false);
        // Only a mark for the code that fills the list: the combo box does not sort by it.
        combo->setProperty("sorted", c.kind == K::SortedDropList);
        return combo;
    }
    case K::ListBox: {
        auto *list = new QListWidget(host);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        return list;
    }
    case K::ExtentList: return new CExtentListBox(host);
    case K::CheckBox: return new QCheckBox(textOf(c), host);
    case K::PushLikeCheck: {
        auto *button = new QPushButton(textOf(c), host);
        button->setCheckable(true);
        return button;
    }
    case K::RadioFirst:
    case K::Radio: {
        // A Radio with no open group starts one too, so a button is never left without a group.
        if (c.kind == K::RadioFirst || !group) {
            group = new QButtonGroup(host);
            group->setExclusive(true);
            groups << group;
        }
        auto *radio = new QRadioButton(textOf(c), host);
        // The id is the number of buttons already in the group, so they count 0, 1, 2 in template
        // order and checkedId() gives the chosen position.
        group->addButton(radio, group->buttons().size());
        return radio;
    }
    case K::Button:
    case K::DefaultButton: {
        auto *button = new QPushButton(textOf(c), host);
        button->setDefault(c.kind == K::DefaultButton);
        // In a QDialog, push buttons are auto-default unless told otherwise, and one with the
        // focus would take Enter from the default button.
        button->setAutoDefault(false);
        return button;
    }
    case K::IpAddress: return new CIPAddressCtrl(host);
    case K::EditCombo: {
        auto *combo = new QComboBox(host);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);  // the page keeps its own history
        KeepOnOneLine(combo->lineEdit());
        return combo;
    }
    case K::Icon: {
        auto *label = new QLabel(host);
        label->setPixmap(ResourceIcon(QString::fromUtf8(c.text).toInt()).pixmap(32, 32));
        return label;
    }
    case K::Bitmap: return new QLabel(host);
    case K::Custom: return nullptr;
    }
    return nullptr;
}

bool isInput(QWidget *w)
{
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractItemView *>(w) ||
           qobject_cast<CIPAddressCtrl *>(w);
}

QString plainCaption(QString text)
{
    return text.remove(QLatin1Char('&'));
}

}  // namespace

// The signal comes only from user edits, so the setText below does not call this again. CR LF is
// replaced first, or it would become two blanks. The cursor is put back because setText moves it
// to the end; its place is the length of the converted text before it: after "ab" CR LF it goes
// from 4 to 3.
void KeepOnOneLine(QLineEdit *edit)
{
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &text) {
        if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
            return;
        auto oneLine = [](QString s) {
            return s.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
                .replace(QLatin1Char('\r'), QLatin1Char(' '))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
        };
        const int cursor = int(oneLine(text.left(edit->cursorPosition())).size());
        edit->setText(oneLine(text));
        edit->setCursorPosition(cursor);
    });
}

QList<QButtonGroup *> BuildDialog(QWidget *host, const DialogTemplate &tmpl, const CustomControlFactory &custom,
                                  QSize area)
{
    const QFont font = DialogFont(tmpl.fontPoints);
    host->setFont(font);
    const DialogUnits du = area.isValid() && !area.isEmpty() && tmpl.width > 0 && tmpl.height > 0
                               ? DialogUnits(area.width() * 4.0 / tmpl.width, area.height() * 8.0 / tmpl.height)
                               : DialogUnits(font);
    host->setFixedSize(du.size(tmpl.width, tmpl.height));
    if (tmpl.caption)
        host->setWindowTitle(QString::fromUtf8(tmpl.caption));

    QList<QButtonGroup *> groups;
    QButtonGroup *group = nullptr;
    QLabel *pendingLabel = nullptr;
    for (const ControlTemplate &c : tmpl.controls) {
        if (c.kind != ControlKind::Radio && c.kind != ControlKind::RadioFirst)
            group = nullptr;
        QWidget *w = c.kind == ControlKind::Custom && custom ? custom(c, host) : makeControl(c, host, group, groups);
        if (!w)
            continue;
        w->setParent(host);
        QRect place = du.rect(c.x, c.y, c.w, c.h);
        // A drop-down list's template height is that of its open list; closed it is one line high,
        // or it would cover the controls below it.
        if (qobject_cast<QComboBox *>(w) && c.kind != ControlKind::EditCombo)
            place.setHeight(w->sizeHint().height());
        w->setGeometry(place);
        if (c.kind == ControlKind::Bitmap)
            static_cast<QLabel *>(w)->setPixmap(ResourceBitmap(QString::fromUtf8(c.text).toInt(), w->size()));
        if (c.id != -1)
            w->setObjectName(QString::number(c.id));
        w->setAccessibleDescription(QString::number(c.id));
        w->setProperty(kTemplateKindProperty, int(c.kind));
        // A captioned control (label, group box, button, check box) is named by Qt from its
        // caption, also after the page changes it (侦听 / 停止); a name set here would stay the
        // template's. Only an input takes its name from the label in front of it.
        if (pendingLabel && isInput(w)) {
            pendingLabel->setBuddy(w);
            w->setAccessibleName(plainCaption(pendingLabel->text()));
        }
        pendingLabel = c.kind == ControlKind::Label ? qobject_cast<QLabel *>(w) : nullptr;
        w->show();
    }
    return groups;
}
