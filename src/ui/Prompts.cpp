/*
 * Sends message box and save dialog requests to one process-wide object: the Qt dialogs below, or
 * a replacement given to install(). appMessage() adds the program's title and goes through
 * instance() too, so a replacement also sees those calls. The Qt versions build a dialog on the
 * stack, run it until the user answers and turn the result into the program's own types.
 */
#include "ui/Prompts.h"

#include <QLabel>
#include <QStyle>

#include "ui/Icons.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "res/Strings.h"

namespace {
// Borrowed, not owned: whoever installs an object keeps it alive until install(nullptr) or another
// install().
Prompts *g_installed = nullptr;
}

Prompts &Prompts::instance()
{
    static DialogPrompts dialogs;
    return g_installed ? *g_installed : dialogs;
}

void Prompts::install(Prompts *prompts)
{
    g_installed = prompts;
}

PromptAnswer Prompts::appMessage(QWidget *parent, const QString &text, PromptIcon icon, PromptButtons buttons)
{
    return instance().message(parent, text, QString::fromUtf8(str::kAppTitle), icon, buttons);
}

PromptAnswer DialogPrompts::message(QWidget *parent, const QString &text, const QString &caption, PromptIcon icon,
                                    PromptButtons buttons)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case PromptIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case PromptIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case PromptIcon::Stop: box.setIcon(QMessageBox::Critical); break;
    case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
    case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    // The kind stays (screen readers and the desktop's sound go by it); the picture is ours, drawn
    // for the box's scale factor.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
        label && box.icon() != QMessageBox::NoIcon) {
        // The label was looked up by Qt's internal object name; where that finds nothing, the box
        // keeps the standard picture set by setIcon().
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        label->setPixmap(MessageIcon(box.icon()).pixmap(QSize(side, side), box.devicePixelRatio()));
    }
    switch (buttons) {
    case PromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case PromptButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case PromptButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    // Esc or closing the window counts as Cancel or No when the box has that button, and otherwise
    // ends up as Ok.
    switch (box.exec()) {
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    default: return PromptAnswer::Ok;
    }
}

std::optional<QString> DialogPrompts::saveFileName(QWidget *parent, const QString &filter)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    // An existing file's name comes back without a question, so a caller that minds overwriting
    // has to ask.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}
