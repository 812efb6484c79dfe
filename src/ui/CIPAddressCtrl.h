// An IPv4 address field as four 0-255 boxes. text() gives the dotted text, or "" when empty.
// It types like the address control users know: "." or a blank moves on to the next box, a
// third digit moves on by itself, and Backspace, Left and Right cross into the neighbouring box
// at a box's edge, so "127.0.0.1" can be typed straight through.
#pragma once

#include <QWidget>
#include <array>

class QLineEdit;

class CIPAddressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget *parent = nullptr);

    QString text() const;                 // each box read as a number 0-255: "127.0.0.02" reads 127.0.0.2
    void setText(const QString &dotted);  // "" or a text that is not an address clears it
    void clear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int indexOf(QObject *field) const;
    void enterField(int index, bool atStart);

    std::array<QLineEdit *, 4> fields_{};
};
