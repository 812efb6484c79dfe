/*
 * Keeps a row of tabs and a parallel array of pages, showing the page at current_ and hiding the
 * one before it. Pages are added first, then CreatePages builds them to the size left under the
 * tabs; later resizes lay them out again. A tab click and SelectPage both update current_, which
 * tells onTabChanged whether there is anything left to do.
 */
#include "app/CPageTab.h"

#include <QTabBar>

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

void CPageTab::CreatePages()
{
    // The tabs first: the row they take decides the area every page is laid out to fill.
    for (int i = 0; i < count_; ++i) {
        // Inserting the first tab makes it current and would signal onTabChanged before any page
        // is created.
        const QSignalBlocker block(bar_);
        bar_->insertTab(i, titles_[i]);
    }
    const QSize area = pageArea().size();
    for (int i = 0; i < count_; ++i) {
        pages_[i]->Create(this, area);
        pages_[i]->setAccessibleName(titles_[i]);
    }
    showOnly(0);
    LayoutPages();
}

QRect CPageTab::pageArea() const
{
    const int top = bar_->sizeHint().height() + 1;
    // With a 25 pixel tab row, 500x300 gives x 1, y 26, width 497, height 272.
    return {1, top, width() - 3, height() - top - 2};
}

void CPageTab::LayoutPages()
{
    bar_->setGeometry(0, 0, width(), bar_->sizeHint().height());
    const QRect area = pageArea();
    for (int i = 0; i < count_; ++i) {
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
        pages_[current_]->hide();
        // Set before the bar moves, so onTabChanged sees focus equal to current_ and returns
        // without switching twice.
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
    pages_[current_]->hide();
    current_ = focus;
    pages_[current_]->show();
}

void CPageTab::showOnly(int index)
{
    for (int i = 0; i < count_; ++i)
        pages_[i]->setVisible(i == index);
}
