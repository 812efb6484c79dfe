// Qt's own dialogs and buttons in the program's language: Qt's Chinese translations, whatever
// the session's locale, and message boxes wide enough for their whole caption.
#pragma once

#include <QObject>
#include <QString>

class QTranslator;

// Loads qtbase_zh_CN from Qt's translations folder into the application. The translator lives
// as long as the application; false (and Qt's English) when the file is not installed.
bool InstallQtTranslations();

// Where Qt's translations are looked for, and the file that gives the Chinese texts.
QString QtTranslationsDir();

// Keeps every message box at least as wide as its caption needs in a window manager's title bar.
// Qt sizes a box for its caption plus 50 pixels, which the title bar's icon and buttons outgrow,
// so a caption such as "Norvale V3.03" was shown shortened. Installed on the application.
class CaptionFitter : public QObject {
public:
    using QObject::QObject;
    // The width a box needs for the caption `title`.
    static int neededWidth(const QString &title);
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
