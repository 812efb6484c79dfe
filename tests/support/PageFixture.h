// A page under test: built offscreen with a system log of its own and a temporary current
// directory (where datacmd.ini and the recording files go), its boxes answered by the scripted
// Prompts, and its controls found by id as a user finds them on screen.
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace testing_support {

template <class Page>
class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        log_ = std::make_unique<CExtentListBox>();
        SetSystemLog(log_.get());
        beforePage();
        page_ = std::make_unique<Page>();
        page_->Create(nullptr);
    }

    void TearDown() override
    {
        page_.reset();
        SetSystemLog(nullptr);
        QDir::setCurrent(previousDir_);
    }

    // What the page must find when it initialises (local addresses, the time text).
    virtual void beforePage() {}

    template <class T>
    T *ctl(int id) const
    {
        T *w = Ctl<T>(page_.get(), id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    void click(int id) { ctl<QAbstractButton>(id)->click(); }
    void setText(int id, const QString &text) { ctl<QLineEdit>(id)->setText(text); }
    QString field(int id) const { return ctl<QLineEdit>(id)->text(); }

    // How many log lines contain `part`.
    int logCount(const QString &part) const
    {
        int n = 0;
        for (int i = 0; i < log_->GetCount(); ++i)
            n += log_->GetText(i).contains(part) ? 1 : 0;
        return n;
    }

    ScriptedPrompts prompts_;
    QTemporaryDir dir_;
    QString previousDir_;
    std::unique_ptr<CExtentListBox> log_;
    std::unique_ptr<Page> page_;
};

}  // namespace testing_support
