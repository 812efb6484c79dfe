// The IP information dialog: the adapters, and the first address, mask and gateway of the one
// chosen. It only reads; the list is taken when the dialog opens.
#pragma once

#include <QDialog>
#include <vector>

#include "net/Adapters.h"

class CDlg_IpInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlg_IpInfo(QWidget *parent = nullptr);

    bool LoadAdapters();
    void ShowAdapter(const AdapterInfo &adapter);
    const std::vector<AdapterInfo> &adapters() const { return adapters_; }

private:
    void onSelectionChanged();

    std::vector<AdapterInfo> adapters_;
};

// Runs the dialog modally over parent; the menu and both server pages open it this way.
void ShowIpInfoDialog(QWidget *parent);
