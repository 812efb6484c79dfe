/*
 * Prepares the process step by step and then blocks in the main window's run. The settings come
 * before the text codec and the window, which both read ProductSettings::current(). A failed
 * network check ends the start; an unread host name only shows a message.
 */
#include "app/CToolApp.h"

#include <QApplication>

#include "app/CDlg_Main.h"
#include "app/ProductSettings.h"
#include "app/SystemDialogs.h"
#include "codec/TextCodec.h"
#include "net/LocalHostEntry.h"
#include "net/NetworkCheck.h"
#include "res/Strings.h"
#include "ui/Prompts.h"

bool CToolApp::InitInstance()
{
    QApplication::setApplicationName(QString::fromUtf8(str::kAppTitle));
    InstallQtTranslations();
    CaptionFitter::install();
    ProductSettings::setCurrent(ProductSettings::load(ProductSettings::defaultPath()));
    TextCodec::setCurrent(ProductSettings::current().codePage.toStdString());

    if (!CheckWinsock()) {
        Prompts::appMessage(nullptr, QString::fromUtf8(str::kWinsockMismatch));
        return false;
    }
    LocalHost host = LookUpLocalHost();
    if (!host.nameRead)
        Prompts::appMessage(nullptr, QString::fromUtf8(str::kLocalHostFailed));
    SetLocalHostEntry(std::move(host));

    CDlg_Main main;
    main.Run();
    return false;
}
