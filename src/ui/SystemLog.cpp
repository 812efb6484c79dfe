#include "ui/SystemLog.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <vector>

#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/WorkerQueue.h"

namespace {
std::mutex g_lock;
QPointer<CExtentListBox> g_list;  // guarded by g_lock

// UI thread: inserts a batch of lines, oldest first, so the newest ends on top.
void insertLines(std::vector<QString> &lines)
{
    CExtentListBox *list = SystemLog();
    if (!list)
        return;
    for (QString &line : lines)
        list->InsertString(0, line);
}

// Made by the first SetSystemLog, on the UI thread, and kept for the life of the process: a
// worker may append at any moment, so the queue it appends to never goes away.
std::atomic<WorkerQueue<QString> *> g_queue{nullptr};
}  // namespace

void SetSystemLog(CExtentListBox *list)
{
    if (!g_queue.load())
        g_queue.store(new WorkerQueue<QString>(insertLines));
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
    QPointer<CExtentListBox> list;
    {
        std::lock_guard lock(g_lock);
        list = g_list;
    }
    WorkerQueue<QString> *queue = g_queue.load();
    if (!list || !queue)
        return;
    queue->push(text);
    // On the UI thread the line goes in at once, after any a worker handed over before it.
    if (QThread::currentThread() == list->thread())
        queue->drainNow();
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
