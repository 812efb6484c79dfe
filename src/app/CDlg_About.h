/*
 * A dialog filled completely by its constructor; OK accepts it.
 */
#pragma once

#include <QDialog>

class CDlg_About : public QDialog {
    Q_OBJECT
public:
    explicit CDlg_About(QWidget *parent = nullptr);
};
