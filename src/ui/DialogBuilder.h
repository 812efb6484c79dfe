// Builds a dialog's widgets from its template. Positions convert from dialog units with the
// dialog font's metrics (x px = x * average char width / 4, y px = y * char height / 8); every
// control's objectName is its numeric id, so code and tests find it with Ctl<T>(page, id) by the
// names of res/ControlIds.h.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>
#include <functional>

#include "res/DialogTemplate.h"

class QButtonGroup;
class QLineEdit;

QFont DialogFont(int points);

// The property every built control carries: its template's ControlKind, as an int.
inline constexpr char kTemplateKindProperty[] = "templateKind";

class DialogUnits {
public:
    explicit DialogUnits(const QFont &font);
    // Base units in pixels given outright (see BuildDialog's area).
    DialogUnits(double baseX, double baseY) : baseX_(baseX), baseY_(baseY) {}
    QRect rect(int x, int y, int w, int h) const;
    QSize size(int w, int h) const { return rect(0, 0, w, h).size(); }
    int x(int units) const;
    int y(int units) const;

private:
    double baseX_ = 0, baseY_ = 0;
};

// Creates the controls a dialog's template does not know how to make itself (kind Custom).
using CustomControlFactory = std::function<QWidget *(const ControlTemplate &, QWidget *parent)>;

// Fills host with the template's controls, sets its font and fixed size (and caption, for a
// dialog with one). Returns the radio groups in template order.
//
// Without an area the dialog units come from the template's font. With one (a page inside its
// host), they are chosen so that the template fills that area exactly: the substitute font's
// metrics differ from those the layout was drawn with, and a page sized by them alone would be
// cut off at the bottom or leave a strip at the side. The proportions of the template are kept
// either way; the font stays the template's.
QList<QButtonGroup *> BuildDialog(QWidget *host, const DialogTemplate &tmpl, const CustomControlFactory &custom = {},
                                  QSize area = {});

// A single-line field takes no line breaks: a text pasted, dropped or typed into it has each
// CR LF, CR or LF as one blank, as the user sees it on one line. Every edit of a template has it.
void KeepOnOneLine(QLineEdit *edit);

template <class T>
T *Ctl(const QWidget *host, int id)
{
    return host->findChild<T *>(QString::number(id), Qt::FindChildrenRecursively);
}
