// The industry-news page (dialog template 150): one web pane filling the page. It deciphers
// its stored address when it initialises and shows that page; it never navigates again.
// User-interface thread only.
#pragma once

#include "ui/CDialogPage.h"

#include <string>

#include "auxiliary/CDesCipher.h"

class CWebBrowser2;

class CDlg_Html_Xf : public CDialogPage {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 150;
    // Dialog units; the page host sets the page's size.
    static constexpr int kWidthDu = 355;
    static constexpr int kHeightDu = 280;

    CDlg_Html_Xf(CDesCipher cipher, std::string plainAddress, std::string encipheredAddress, QWidget *parent = nullptr);

    // Runs once, when the page host creates the page.
    void InitPage();

    CWebBrowser2 *browser() const { return m_browser; }

protected:
    void OnInitDialog() override { InitPage(); }
    QWidget *createCustomControl(const ControlTemplate &control, QWidget *) override;

private:
    CWebBrowser2 *m_browser;
    CDesCipher m_cipher;
    std::string m_plainAddress;
    std::string m_encipheredAddress;
};
