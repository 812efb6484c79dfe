/*
 * Shows one of several registered pages under a row of tabs. Pages go in through AddPage before
 * CreatePages, which makes the tabs. A change of page comes from SelectPage or from the tab bar's
 * signal; both build the target through ensureCreated, hide the old page and move current_, the
 * index that decides which page is visible.
 */
#include "app/CPageTab.h"

#include <QEvent>
#include <QTabBar>
#include <QTimer>

#include "ui/CDialogPage.h"

CPageTab::CPageTab(QWidget *parent) : QWidget(parent), bar_(new QTabBar(this))
{
    bar_->setExpanding(false);
    bar_->setDrawBase(true);
    connect(bar_, &QTabBar::currentChanged, this, &CPageTab::onTabChanged);
}

// The template id names the page's template; the page has been built from it already.
bool CPageTab::AddPage(const QString &title, CDialogPage *page, unsigned /*templateId*/)
{
    if (count_ >= kMaxPages)
        return false;
    titles_[count_] = title;
    pages_[count_] = page;
    ++count_;
    return true;
}

void CPageTab::CreatePages(std::initializer_list<int> early)
{
    // The tabs first: the row they take decides the area every page is laid out to fill.
    for (int i = 0; i < count_; ++i) {
        // The first tab inserted becomes current, and QTabBar would signal that while the pages
        // are still unbuilt.
        const QSignalBlocker block(bar_);
        bar_->insertTab(i, titles_[i]);
    }
    tabsMade_ = true;
    ensureCreated(current_);
    for (int i : early)
        ensureCreated(i);
    LayoutPages();
    installEventFilter(this);  // the first paint builds the rest
}

void CPageTab::CreateAll()
{
    for (int i = 0; i < count_; ++i)
        ensureCreated(i);
}

CDialogPage *CPageTab::page(int index) const
{
    if (index < 0 || index >= count_)
        return nullptr;
    const_cast<CPageTab *>(this)->ensureCreated(index);  // what is asked for must be there
    return pages_[index];
}

void CPageTab::ensureCreated(int index)
{
    CDialogPage *page = pages_[index];
    if (!tabsMade_ || page->isCreated())
        return;
    page->Create(this, pageArea().size());
    page->setAccessibleName(titles_[index]);
    page->setGeometry(pageArea());
    page->raise();
    page->setVisible(index == current_);
}

bool CPageTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::Paint) {
        // One paint is enough to start the chain; the zero timer runs the first build after this
        // event has been delivered.
        removeEventFilter(this);
        QTimer::singleShot(0, this, &CPageTab::createNext);
    }
    return QWidget::eventFilter(watched, event);
}

void CPageTab::createNext()
{
    // Scans from 0 each time, so a page built meanwhile on request is skipped; a scan that finds
    // none unbuilt arms no timer and ends the chain.
    for (int i = 0; i < count_; ++i) {
        if (!pages_[i]->isCreated()) {
            ensureCreated(i);
            QTimer::singleShot(0, this, &CPageTab::createNext);
            return;
        }
    }
}

QRect CPageTab::pageArea() const
{
    // With a 400 by 300 host and a row hint of 30, top is 31 and the area is 397 by 267 at (1,
    // 31), leaving two pixels free at the right and bottom.
    const int top = bar_->sizeHint().height() + 1;
    return {1, top, width() - 3, height() - top - 2};
}

void CPageTab::LayoutPages()
{
    bar_->setGeometry(0, 0, width(), bar_->sizeHint().height());
    const QRect area = pageArea();
    for (int i = 0; i < count_; ++i) {
        if (!pages_[i]->isCreated())
            continue;
        pages_[i]->setGeometry(area);
        pages_[i]->raise();
    }
}

void CPageTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    LayoutPages();
}

int CPageTab::SelectPage(int index)
{
    if (index < 0 || index >= count_)
        return -1;
    const int previous = current_;
    if (index != current_) {
        ensureCreated(index);
        pages_[current_]->hide();
        // Set before setCurrentIndex: the signal from that call reaches onTabChanged, which then
        // finds focus equal to current_ and returns.
        current_ = index;
        pages_[current_]->show();
        bar_->setCurrentIndex(index);
    }
    return previous;
}

void CPageTab::onTabChanged(int focus)
{
    if (focus < 0 || focus >= count_ || focus == current_)
        return;
    ensureCreated(focus);
    pages_[current_]->hide();
    current_ = focus;
    pages_[current_]->show();
}
