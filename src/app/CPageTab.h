// The tab control that hosts the pages, at most 16, each shown below the tab row.
//
// A page is built when it is first needed: at CreatePages the one shown and those named there
// (pages that others need from the start), the others one per pass of the event loop once the
// host has painted, so that the window shows before it builds what it does not show yet; and any
// page at once when it is asked for (page(), SelectPage, a click on its tab).
#pragma once

#include <QWidget>
#include <array>
#include <initializer_list>

class QTabBar;
class CDialogPage;

class CPageTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 16;

    explicit CPageTab(QWidget *parent = nullptr);

    bool AddPage(const QString &title, CDialogPage *page, unsigned templateId);
    void CreatePages(std::initializer_list<int> early = {});
    // Every page built now (what the host does anyway after its first paint).
    void CreateAll();
    void LayoutPages();
    // Returns the previous index, or -1 (changing nothing) when index is out of range.
    int SelectPage(int index);

    int count() const { return count_; }
    int current() const { return current_; }
    // The page, built first if it is not yet.
    CDialogPage *page(int index) const;
    QTabBar *tabBar() const { return bar_; }
    // Where the pages go: below the tab row, inside the frame.
    QRect pageArea() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTabChanged(int focus);
    void ensureCreated(int index);
    void createNext();  // the next page not built yet, then again in the next pass

    std::array<QString, kMaxPages> titles_;
    std::array<CDialogPage *, kMaxPages> pages_{};
    int count_ = 0;
    int current_ = 0;
    bool tabsMade_ = false;
    QTabBar *bar_;
};
