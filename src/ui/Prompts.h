// Every message box and file dialog of the program goes through Prompts, so that tests can
// script the answers and read back each text, caption and icon.
#pragma once

#include <QString>
#include <optional>

class QWidget;

enum class PromptIcon { None, Exclamation, Stop, Information, Question };
enum class PromptButtons { Ok, OkCancel, YesNo };
enum class PromptAnswer { Ok, Cancel, Yes, No };

class Prompts {
public:
    virtual ~Prompts() = default;

    virtual PromptAnswer message(QWidget *parent, const QString &text, const QString &caption, PromptIcon icon,
                                 PromptButtons buttons) = 0;
    // A save-as dialog with the given name filter; no overwrite prompt. Empty when cancelled.
    virtual std::optional<QString> saveFileName(QWidget *parent, const QString &filter) = 0;

    // The process-wide implementation: the real boxes unless a test installed another.
    static Prompts &instance();
    static void install(Prompts *prompts);  // nullptr restores the real boxes

    // The application's message box: its title as caption, OK, exclamation icon.
    static PromptAnswer appMessage(QWidget *parent, const QString &text, PromptIcon icon = PromptIcon::Exclamation,
                                   PromptButtons buttons = PromptButtons::Ok);
};

// QMessageBox and QFileDialog.
class DialogPrompts final : public Prompts {
public:
    PromptAnswer message(QWidget *parent, const QString &text, const QString &caption, PromptIcon icon,
                         PromptButtons buttons) override;
    std::optional<QString> saveFileName(QWidget *parent, const QString &filter) override;
};
