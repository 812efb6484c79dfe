// The dialog of a page's message settings, from its display's context menu: framing, the check
// of received messages, the check appended to sends, escapes. OK writes framing.ini in the
// current directory and every page takes the new settings; a setting that cannot frame is told in
// the dialog, which stays open.
#pragma once

#include <QDialog>

#include "codec/DataCommandFile.h"
#include "codec/MessageSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Writes one page's settings into framing.ini (the others' stay) and tells the pages. The
// system's reason when the file cannot be written, or an empty text.
QString SaveMessageSettings(DataCommandPage page, const MessageSettings &settings);

class MessageSettingsDialog : public QDialog {
    Q_OBJECT
public:
    MessageSettingsDialog(DataCommandPage page, const MessageSettings &settings, QWidget *parent);

    // The settings the fields say, or nothing with the reason shown.
    std::optional<MessageSettings> chosen();
    void accept() override;

private:
    struct CheckFields {
        QComboBox *kind = nullptr;
        QComboBox *order = nullptr;
        QSpinBox *from = nullptr;
        QSpinBox *trailer = nullptr;
    };
    CheckFields addCheck(const char *label, const ChecksumSetting &check, bool withTrailer);
    static ChecksumSetting checkOf(const CheckFields &f);
    void showModeFields();

    DataCommandPage page_;
    class QFormLayout *form_ = nullptr;
    QComboBox *mode_ = nullptr;
    QLineEdit *delimiter_ = nullptr;
    QCheckBox *keep_ = nullptr;
    QSpinBox *fixed_ = nullptr;
    QSpinBox *offset_ = nullptr;
    QComboBox *width_ = nullptr;
    QComboBox *lengthOrder_ = nullptr;
    QComboBox *counts_ = nullptr;
    QSpinBox *adjust_ = nullptr;
    QSpinBox *gap_ = nullptr;
    QSpinBox *wait_ = nullptr;
    QSpinBox *maxFrame_ = nullptr;
    CheckFields receive_;
    CheckFields send_;
    QCheckBox *escapes_ = nullptr;
    QLabel *error_ = nullptr;
};
