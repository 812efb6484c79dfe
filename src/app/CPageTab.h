// The tab control that hosts the pages, at most 16, each shown below the tab row.
#pragma once

#include <QWidget>
#include <array>

class QTabBar;
class CDialogPage;

class CPageTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 16;

    explicit CPageTab(QWidget *parent = nullptr);

    bool AddPage(const QString &title, CDialogPage *page, unsigned templateId);
    void CreatePages();
    void LayoutPages();
    // Returns the previous index, or -1 (changing nothing) when index is out of range.
    int SelectPage(int index);

    int count() const { return count_; }
    int current() const { return current_; }
    CDialogPage *page(int index) const { return index >= 0 && index < count_ ? pages_[index] : nullptr; }
    QTabBar *tabBar() const { return bar_; }
    // Where the pages go: below the tab row, inside the frame.
    QRect pageArea() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onTabChanged(int focus);
    void showOnly(int index);

    std::array<QString, kMaxPages> titles_;
    std::array<CDialogPage *, kMaxPages> pages_{};
    int count_ = 0;
    int current_ = 0;
    QTabBar *bar_;
};
