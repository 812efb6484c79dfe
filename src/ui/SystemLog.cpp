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
std::atomic<QThread *> g_uiThread{nullptr};  // the thread of the first published list
}  // namespace

void SetSystemLog(CExtentListBox *list)
{
    if (!g_queue.load()) {
        g_uiThread.store(QThread::currentThread());
        g_queue.store(new WorkerQueue<QString>(insertLines, SocketWatch::NoPage{}));
    }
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
    WorkerQueue<QString> *queue = g_queue.load();
    if (!queue)
        return;
    if (QThread::currentThread() == g_uiThread.load(std::memory_order_relaxed)) {
        // g_list is written only on this thread, so reading it here needs no lock. The line goes
        // in at once, after any a worker handed over before it: no eventfd round trip for the
        // line of every read.
        if (CExtentListBox *list = g_list.data()) {
            queue->takeQueued();
            list->InsertString(0, text);
        }
        return;
    }
    {
        std::lock_guard lock(g_lock);
        if (g_list.isNull())
            return;
    }
    queue->push(text);
}

QString LogEventText(const char *utf8)
{
    QString text = QString::fromUtf8(utf8);
    if (text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    return text;
}

QString LogLine(const QString &event)
{
    // The time text changes once a second while lines may come thousands of times a second.
    thread_local uint64_t lastGeneration = ~uint64_t(0);
    thread_local QString lastTimeText;
    // Read before the text: a tick between the two only makes the next line read it again.
    const uint64_t generation = CurrentTimeGeneration();
    if (generation != lastGeneration) {
        lastTimeText = QString::fromStdString(CurrentTimeText());
        lastGeneration = generation;
    }
    QString line;
    line.reserve(lastTimeText.size() + event.size() + 3);
    line += lastTimeText;
    line += QLatin1Char(' ');
    line += event;
    line += QLatin1String("\r\n");
    return line;
}
