// Pages whose controls come later: each is an empty page of its template's size.
#pragma once

#include "ui/CDialogPage.h"

class CDlg_Packet : public CDialogPage {
public:
    CDlg_Packet() : CDialogPage(tmpl::kPacket153) {}
};
