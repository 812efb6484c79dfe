#include "ui/SystemLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <mutex>
#include <vector>

#include "ui/CExtentListBox.h"
#include "ui/Clock.h"

namespace {
std::mutex g_lock;
QPointer<CExtentListBox> g_list;
std::vector<QString> g_pending;  // lines handed over by any thread, oldest first

// UI thread: inserts every waiting line in call order.
void drainPending()
{
    std::vector<QString> lines;
    {
        std::lock_guard lock(g_lock);
        lines.swap(g_pending);
    }
    if (!g_list)
        return;
    for (QString &line : lines)
        g_list->InsertString(0, line);
}
}  // namespace

void SetSystemLog(CExtentListBox *list)
{
    std::lock_guard lock(g_lock);
    g_list = list;
}

CExtentListBox *SystemLog()
{
    std::lock_guard lock(g_lock);
    return g_list.data();
}

void AppendLogLine(const QString &text)
{
    bool first = false;
    QPointer<CExtentListBox> list;
    {
        std::lock_guard lock(g_lock);
        if (!g_list)
            return;
        g_pending.push_back(text);
        first = g_pending.size() == 1;
        list = g_list;
    }
    if (list && QThread::currentThread() == list->thread()) {
        drainPending();
        return;
    }
    if (first && list)
        QMetaObject::invokeMethod(list.data(), &drainPending, Qt::QueuedConnection);
}

QString LogLine(const QString &event)
{
    // The time text changes once a second while lines may come thousands of times a second.
    thread_local std::string lastTime;
    thread_local QString lastTimeText;
    std::string time = CurrentTimeText();
    if (time != lastTime) {
        lastTimeText = QString::fromStdString(time);
        lastTime = std::move(time);
    }
    QString line;
    line.reserve(lastTimeText.size() + event.size() + 3);
    line += lastTimeText;
    line += QLatin1Char(' ');
    line += event;
    line += QLatin1String("\r\n");
    return line;
}
