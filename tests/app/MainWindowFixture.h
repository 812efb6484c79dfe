// A main window built the way CToolApp builds it, with message boxes scripted and the close
// flags cleared again afterwards.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "app/CDlg_Main.h"
#include "net/LocalHostEntry.h"
#include "support/ScriptedPrompts.h"
#include "ui/ProcessFlags.h"

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        main = std::make_unique<CDlg_Main>();
    }

    void TearDown() override
    {
        TcpServerListening = false;
        CaptureRunning = false;
        main.reset();
    }

    void showMain()
    {
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }

    // The menu action carrying a command id, searched through every popup; null when absent.
    static QAction *findCommand(const QMenu *menu, int id)
    {
        for (QAction *a : menu->actions()) {
            if (a->menu()) {
                if (QAction *found = findCommand(a->menu(), id))
                    return found;
            } else if (!a->isSeparator() && a->data().toInt() == id) {
                return a;
            }
        }
        return nullptr;
    }

    QAction *menuCommand(int id) const
    {
        for (QAction *top : main->menuBar()->actions())
            if (top->menu())
                if (QAction *found = findCommand(top->menu(), id))
                    return found;
        return nullptr;
    }

    ScriptedPrompts prompts;
    std::unique_ptr<CDlg_Main> main;
};
