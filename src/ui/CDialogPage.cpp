#include "ui/CDialogPage.h"

#include <QKeyEvent>
#include <QPushButton>

#include "ui/DialogBuilder.h"
#include "ui/DialogStretch.h"
#include "ui/SocketWatch.h"

CDialogPage::CDialogPage(const DialogTemplate &tmpl, QWidget *parent) : QWidget(parent), tmpl_(tmpl) {}

// A watch that outlives its page goes on as one without a page.
CDialogPage::~CDialogPage()
{
    for (SocketWatch *watch : watches_) {
        watch->detachFromPage();
        watch->setSuspended(false);
    }
}

void CDialogPage::Create(QWidget *parent, QSize area)
{
    if (created_)
        return;
    created_ = true;
    setParent(parent);
    BuildDialog(
        this, tmpl_, [this](const ControlTemplate &c, QWidget *host) { return createCustomControl(c, host); }, area);
    // A page is sized by its host, so only its natural size is kept; grown, its displays take
    // the extra room.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    MakeStretchable(this);
    for (QPushButton *button : findChildren<QPushButton *>()) {
        if (button->isDefault()) {
            defaultButton_ = button;
            break;
        }
    }
    OnInitDialog();
}

void CDialogPage::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier; masking it lets that key count as plain Enter,
    // while Shift+Enter is passed on.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || mods != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The key reaches the page only when the focused control did not take it (a line edit
    // passes it on after its returnPressed).
    auto *focused = qobject_cast<QPushButton *>(focusWidget());
    QPushButton *target = focused && isAncestorOf(focused) ? focused : defaultButton_;
    // A disabled focused button does not fall back to the default one; the key goes to QWidget.
    if (target && target->isEnabled() && target->isVisibleTo(this)) {
        target->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDialogPage::suspendEvents()
{
    // With two nested prompts the count goes 0, 1, 2, 1, 0: watches stop at the first step and
    // restart at the last.
    if (suspended_++ == 0)
        setWatchesSuspended(true);
}

void CDialogPage::resumeEvents()
{
    if (--suspended_ == 0)
        setWatchesSuspended(false);
}

void CDialogPage::setWatchesSuspended(bool suspended)
{
    for (SocketWatch *watch : watches_)
        watch->setSuspended(suspended);
    onEventsSuspended(suspended);
}

void CDialogPage::adoptWatch(SocketWatch *watch)
{
    watch->slot_ = watches_.size();
    watches_.push_back(watch);
    // A watch adopted while a prompt is open must start suspended, as suspendEvents has already
    // walked the list.
    watch->suspended_ = eventsSuspended();
}

void CDialogPage::forgetWatch(SocketWatch *watch)
{
    // The last watch fills the gap: removing A from A, B, C gives C, B, and C's slot becomes 0.
    // The watch must be in the list.
    SocketWatch *last = watches_.back();
    watches_[watch->slot_] = last;
    last->slot_ = watch->slot_;
    watches_.pop_back();
}

PromptAnswer CDialogPage::pageMessage(const QString &text, PromptIcon icon, PromptButtons buttons)
{
    suspendEvents();
    const PromptAnswer answer = Prompts::appMessage(this, text, icon, buttons);
    resumeEvents();
    return answer;
}

PromptAnswer CDialogPage::pageMessage(const QString &text, const QString &caption, PromptIcon icon,
                                      PromptButtons buttons)
{
    suspendEvents();
    const PromptAnswer answer = Prompts::instance().message(this, text, caption, icon, buttons);
    resumeEvents();
    return answer;
}

std::optional<QString> CDialogPage::pageSaveFileName(const QString &filter)
{
    suspendEvents();
    std::optional<QString> name = Prompts::instance().saveFileName(this, filter);
    resumeEvents();
    return name;
}
