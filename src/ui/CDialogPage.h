// A page of the tab host: a child dialog built from its template when the host creates it.
#pragma once

#include <QWidget>
#include <vector>

#include "res/DialogTemplate.h"
#include "ui/Prompts.h"

class QPushButton;
class SocketWatch;

// Enter anywhere in the page presses its default push button (the template's default button),
// or the push button that has the focus, as in a dialog: outside a QDialog Qt gives a default
// button no such key, and the pages are plain widgets.
class CDialogPage : public QWidget {
    Q_OBJECT
public:
    explicit CDialogPage(const DialogTemplate &tmpl, QWidget *parent = nullptr);
    ~CDialogPage() override;

    const DialogTemplate &dialogTemplate() const { return tmpl_; }
    bool isCreated() const { return created_; }

    // Builds the controls under parent and runs the page's own initialisation, once. With an
    // area, the template is laid out to fill it (the page host's client area).
    void Create(QWidget *parent, QSize area = {});

    // Whether the main window must not close now: the page runs something that closing would cut
    // off (a server that listens, a capture). The main window asks every page on its close.
    virtual bool refusesClose() const { return false; }

protected:
    virtual void OnInitDialog() {}
    void keyPressEvent(QKeyEvent *event) override;

    // Every box and file dialog the page shows goes through these. While one is open the page's
    // event sources (the SocketWatches given this page: its sockets' reads, capture batches) wait,
    // and resume when it closes, so no event can stack a second box on an open one, however fast
    // bad input arrives.
    PromptAnswer pageMessage(const QString &text, PromptIcon icon = PromptIcon::Exclamation,
                             PromptButtons buttons = PromptButtons::Ok);  // the application's box
    PromptAnswer pageMessage(const QString &text, const QString &caption, PromptIcon icon, PromptButtons buttons);
    std::optional<QString> pageSaveFileName(const QString &filter);
    // Called when the page's first box opens (true) and when its last closes (false), after its
    // watches: what reads for the page elsewhere (a reader thread) waits as they do.
    virtual void onEventsSuspended(bool) {}
    // Controls of kind Custom in the template (web pane, hex view).
    virtual QWidget *createCustomControl(const ControlTemplate &, QWidget *) { return nullptr; }

private:
    friend class SocketWatch;
    const DialogTemplate &tmpl_;
    bool eventsSuspended() const { return suspended_ > 0; }
    void suspendEvents();
    void resumeEvents();
    void setWatchesSuspended(bool suspended);
    void adoptWatch(SocketWatch *watch);
    void forgetWatch(SocketWatch *watch);

    QPushButton *defaultButton_ = nullptr;  // a child: lives as long as the page
    bool created_ = false;
    int suspended_ = 0;                   // boxes of this page open now
    std::vector<SocketWatch *> watches_;  // each knows its index here, so that leaving costs no search
};
