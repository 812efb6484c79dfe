#include "ui/CDialogPage.h"

#include "ui/DialogBuilder.h"

CDialogPage::CDialogPage(const DialogTemplate &tmpl, QWidget *parent) : QWidget(parent), tmpl_(tmpl) {}

void CDialogPage::Create(QWidget *parent, QSize area)
{
    if (created_)
        return;
    created_ = true;
    setParent(parent);
    BuildDialog(
        this, tmpl_, [this](const ControlTemplate &c, QWidget *host) { return createCustomControl(c, host); }, area);
    // A page is sized by its host, so only its natural size is kept.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    OnInitDialog();
}

void CDialogPage::suspendEvents()
{
    if (suspended_++ == 0)
        setEventSourcesEnabled(false);
}

void CDialogPage::resumeEvents()
{
    if (--suspended_ == 0)
        setEventSourcesEnabled(true);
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
