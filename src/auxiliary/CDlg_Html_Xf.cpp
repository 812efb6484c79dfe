/*
 * Holds a cipher and two forms of one address until InitPage passes them to SelectAndNavigate,
 * which picks one and starts the load in the constructor's pane. Navigate does not wait for the
 * reply, so InitPage can return while the page is still loading.
 */
#include "auxiliary/CDlg_Html_Xf.h"

#include <QVBoxLayout>

#include <utility>

#include "auxiliary/CWebBrowser2.h"
#include "res/ControlIds.h"

CDlg_Html_Xf::CDlg_Html_Xf(CDesCipher cipher, std::string plainAddress, std::string encipheredAddress, QWidget *parent)
    : CDialogPage(tmpl::kNews150, parent),
      m_browser(new CWebBrowser2(this)),
      m_cipher(std::move(cipher)),
      m_plainAddress(std::move(plainAddress)),
      m_encipheredAddress(std::move(encipheredAddress))
{
    const QString id = QString::number(id::news::kBrowser);
    m_browser->setObjectName(id);
    m_browser->setAccessibleDescription(id);
    // The pane fills the page whatever size the page host gives it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
}

void CDlg_Html_Xf::InitPage()
{
    SelectAndNavigate(*m_browser, m_cipher, m_plainAddress, m_encipheredAddress);
}

// Hands out the pane the constructor already made, not a new one; other ids get null.
QWidget *CDlg_Html_Xf::createCustomControl(const ControlTemplate &control, QWidget *)
{
    return control.id == id::news::kBrowser ? m_browser : nullptr;
}
