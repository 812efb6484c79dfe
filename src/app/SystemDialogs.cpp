#include "app/SystemDialogs.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTranslator>

namespace {

// A title bar holds, besides the caption, the window's icon and its three buttons with their
// margins; this is what the usual themes (openbox, xfwm, metacity, kwin) take for them.
constexpr int kTitleBarExtra = 160;
constexpr char kFitted[] = "norvaleCaptionSpacer";

}  // namespace

QString QtTranslationsDir()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool InstallQtTranslations()
{
    auto *translator = new QTranslator(qApp);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QtTranslationsDir())) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int CaptionFitter::neededWidth(const QString &title)
{
    // Title bars draw their caption in a bold face, often a little larger than the dialogs' font.
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) * 5 / 4 + kTitleBarExtra;
}

void CaptionFitter::install()
{
    qApp->installEventFilter(new CaptionFitter(qApp));
}

bool CaptionFitter::eventFilter(QObject *watched, QEvent *event)
{
    // Before the box's own show handling, which sizes it from its layout's minimum width.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *box = qobject_cast<QMessageBox *>(watched);
        auto *grid = box ? qobject_cast<QGridLayout *>(box->layout()) : nullptr;
        if (grid) {
            const int width =
                neededWidth(box->windowTitle()) - grid->contentsMargins().left() - grid->contentsMargins().right();
            // The spacer of an earlier show, if this layout still holds it (a box rebuilds its
            // layout when its icon or texts change, and the old spacer goes with the old layout).
            const void *earlier = box->property(kFitted).value<void *>();
            QSpacerItem *spacer = nullptr;
            for (int i = 0; earlier && i < grid->count(); ++i)
                if (grid->itemAt(i) == earlier)
                    spacer = grid->itemAt(i)->spacerItem();
            if (!spacer) {
                spacer = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
                grid->addItem(spacer, grid->rowCount(), 0, 1, qMax(1, grid->columnCount()));
                box->setProperty(kFitted, QVariant::fromValue<void *>(spacer));
            } else {
                spacer->changeSize(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
            }
            grid->invalidate();
        }
    }
    return QObject::eventFilter(watched, event);
}
