/*
 * Builds the dialog from its template, reads the adapters once and shows the first. Choosing
 * another entry in the combo box finds its adapter by description in the stored list, without
 * reading the system again. BuildDialog has to come first, since the controls are looked up by id
 * afterwards.
 */
#include "auxiliary/CDlg_IpInfo.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include "res/ControlIds.h"
#include "res/Strings.h"
#include "ui/CIPAddressCtrl.h"
#include "ui/DialogBuilder.h"
#include "ui/Prompts.h"

CDlg_IpInfo::CDlg_IpInfo(QWidget *parent) : QDialog(parent)
{
    BuildDialog(this, tmpl::kIpInfo146);
    setAccessibleName(windowTitle());
    auto *exit = Ctl<QPushButton>(this, id::ipinfo::kExit);
    exit->setAutoDefault(true);
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    auto *combo = Ctl<QComboBox>(this, id::ipinfo::kAdapter);
    if (LoadAdapters()) {
        ShowAdapter(adapters_.front());
        for (const AdapterInfo &a : adapters_)
            combo->addItem(QString::fromStdString(a.description));
        combo->setCurrentIndex(0);
    } else {
        Prompts::appMessage(this, QString::fromUtf8(str::kIpInfoFailed));
    }
    // Connected only after the combo box is filled, so that adding items and setting the index do
    // not call onSelectionChanged; the first adapter has already been shown directly.
    connect(combo, &QComboBox::currentIndexChanged, this, &CDlg_IpInfo::onSelectionChanged);
}

bool CDlg_IpInfo::LoadAdapters()
{
    adapters_.clear();
    // The leading :: picks the free function, which this method's name would otherwise hide. A
    // successful but empty read also returns false, so the constructor may call front() after
    // true.
    return ::LoadAdapters(adapters_) && !adapters_.empty();
}

void CDlg_IpInfo::ShowAdapter(const AdapterInfo &adapter)
{
    Ctl<CIPAddressCtrl>(this, id::ipinfo::kAddress)->setText(QString::fromStdString(adapter.address));
    Ctl<CIPAddressCtrl>(this, id::ipinfo::kMask)->setText(QString::fromStdString(adapter.mask));
    Ctl<CIPAddressCtrl>(this, id::ipinfo::kGateway)->setText(QString::fromStdString(adapter.gateway));
    auto *ipv6 = Ctl<QListWidget>(this, id::ipinfo::kIpv6List);
    ipv6->clear();
    for (const std::string &address : adapter.ipv6)
        ipv6->addItem(QString::fromStdString(address));
}

void CDlg_IpInfo::onSelectionChanged()
{
    const std::string chosen = Ctl<QComboBox>(this, id::ipinfo::kAdapter)->currentText().toStdString();
    // Adapters sharing a description: the last one of them is shown.
    for (const AdapterInfo &a : adapters_)
        if (a.description == chosen)
            ShowAdapter(a);
}

void ShowIpInfoDialog(QWidget *parent)
{
    CDlg_IpInfo dialog(parent);
    dialog.exec();
}
