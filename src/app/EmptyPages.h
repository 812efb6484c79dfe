// Pages whose controls come later: each is an empty page of its template's size.
#pragma once

#include "ui/CDialogPage.h"

class CDlg_UdpServer : public CDialogPage {
public:
    CDlg_UdpServer() : CDialogPage(tmpl::kUdpServer134) {}
};

class CDlg_Client : public CDialogPage {
public:
    CDlg_Client() : CDialogPage(tmpl::kClient149) {}
};
