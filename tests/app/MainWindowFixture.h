// A main window built the way CToolApp builds it, with message boxes scripted, and the two things
// that hold it open (a listening TCP server, a running capture) started as the user starts them.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "MainWindowPages.h"
#include "app/CDlg_Main.h"
#include "res/ControlIds.h"
#include "capture/CDlg_Packet.h"
#include "capture/PacketBytes.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_UdpServer.h"
#include "support/LoopbackSockets.h"
#include "support/ScriptedPrompts.h"

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        main = std::make_unique<CDlg_Main>();
        // Every page built now, as the window has them a moment after its first paint: these
        // tests time what the started window does, and on a slow run (a sanitizer) the pages
        // built after the paint would land inside their timed steps.
        main->pageTab()->CreateAll();
    }

    void TearDown() override { main.reset(); }

    void showMain()
    {
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }

    // The TCP server page listens on 127.0.0.1 at a free port.
    void startListening() { ASSERT_TRUE(listenOnLoopback(*main, testing_support::freePort())); }

    // The UDP server page listens on 127.0.0.1 at a free port (which does not hold the window).
    void startUdpListening()
    {
        clickListen(*main, kUdpListen, testing_support::freePort());
        auto *page = qobject_cast<CDlg_UdpServer *>(main->page(kUdpListen.page));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->engine().Listening());
    }

    // The packet page captures, from an empty capture file instead of an adapter; its recording
    // question is answered No and forgotten.
    void startCapture()
    {
        auto *page = qobject_cast<CDlg_Packet *>(main->page(id::page::kPacket));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(captureDir_.isValid());
        const std::string path = captureDir_.filePath(QStringLiteral("empty.pcap")).toStdString();
        ASSERT_TRUE(WritePcap(path, 1 /* Ethernet */, {}));
        page->SetSetUpFunction([path] {
            CaptureSetUp s;
            std::string error;
            s.source = CaptureSource::OpenOffline(path, &error);
            s.failedStep = s.source ? CaptureSetUp::kDone : CaptureSetUp::kOptions;
            return s;
        });
        prompts.answers.push_back(PromptAnswer::No);
        Ctl<QPushButton>(page, id::packet::kToggle)->click();
        ASSERT_TRUE(page->capturing());
        prompts.clear();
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
    QTemporaryDir captureDir_;
    std::unique_ptr<CDlg_Main> main;
};
