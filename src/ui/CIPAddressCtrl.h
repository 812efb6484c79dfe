// An IPv4 address field as four 0-255 boxes. text() gives the dotted text, or "" when empty.
#pragma once

#include <QWidget>
#include <array>

class QLineEdit;

class CIPAddressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &dotted);  // "" or a text that is not an address clears it
    void clear();

private:
    std::array<QLineEdit *, 4> fields_{};
};
