#include "ui/DialogStretch.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "res/DialogTemplate.h"
#include "ui/DialogBuilder.h"

namespace {

// Rounding of dialog units to pixels puts edges that line up in the template a pixel apart.
constexpr int kSlack = 2;

class Stretcher : public QObject {
public:
    explicit Stretcher(QWidget *host) : QObject(host), host_(host), base_(host->size())
    {
        int largest = 0;
        for (QWidget *w : host->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            const QVariant kind = w->property(kTemplateKindProperty);
            if (!kind.isValid())
                continue;
            const auto k = ControlKind(kind.toInt());
            const bool display = k == ControlKind::ExtentList || k == ControlKind::Custom;
            const bool grows = display || k == ControlKind::GroupBox || k == ControlKind::Frame;
            items_.push_back({w, w->geometry(), grows});
            const QRect r = w->geometry();
            if (display && r.width() * r.height() > largest) {
                largest = r.width() * r.height();
                right_ = r.x() + r.width();
                bottom_ = r.y() + r.height();
            }
        }
        if (largest > 0)
            host->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == host_ && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    struct Item {
        QPointer<QWidget> widget;
        QRect base;
        bool grows;
    };

    void place()
    {
        const int dx = std::max(0, host_->width() - base_.width());
        const int dy = std::max(0, host_->height() - base_.height());
        auto fx = [&](int x) { return x >= right_ - kSlack ? x + dx : x; };
        auto fy = [&](int y) { return y >= bottom_ - kSlack ? y + dy : y; };
        for (const Item &item : items_) {
            if (!item.widget)
                continue;
            const QRect &r = item.base;
            if (item.grows)
                item.widget->setGeometry(
                    QRect(QPoint(fx(r.x()), fy(r.y())), QPoint(fx(r.x() + r.width()) - 1, fy(r.y() + r.height()) - 1)));
            else
                item.widget->move(fx(r.x()), fy(r.y()));
        }
    }

    QWidget *host_;
    QSize base_;
    int right_ = 0, bottom_ = 0;
    std::vector<Item> items_;
};

}  // namespace

void MakeStretchable(QWidget *host)
{
    new Stretcher(host);
}
