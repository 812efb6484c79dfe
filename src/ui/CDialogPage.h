// A page of the tab host: a child dialog built from its template when the host creates it.
#pragma once

#include <QWidget>

#include "res/DialogTemplate.h"

class CDialogPage : public QWidget {
    Q_OBJECT
public:
    explicit CDialogPage(const DialogTemplate &tmpl, QWidget *parent = nullptr);

    const DialogTemplate &dialogTemplate() const { return tmpl_; }
    bool isCreated() const { return created_; }

    // Builds the controls under parent and runs the page's own initialisation, once.
    void Create(QWidget *parent);

protected:
    virtual void OnInitDialog() {}
    // Controls of kind Custom in the template (web pane, hex view).
    virtual QWidget *createCustomControl(const ControlTemplate &, QWidget *) { return nullptr; }

private:
    const DialogTemplate &tmpl_;
    bool created_ = false;
};
