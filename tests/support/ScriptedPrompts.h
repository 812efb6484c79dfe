// A Prompts for tests: records every box and save dialog, and answers from queues (the default
// button and "no file" when they run dry). While it lives it is the process-wide Prompts.
//
// With modal set, each box also runs a nested event loop for that long before it answers, as a
// real box does: socket notifications and timers fire meanwhile, so a test can see whether a
// page stacks a second box on one that is open (depth and maxDepth count boxes open at once).
#pragma once

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "ui/Prompts.h"

class ScriptedPrompts final : public Prompts {
public:
    struct Shown {
        QString text;
        QString caption;
        PromptIcon icon;
        PromptButtons buttons;
    };

    ScriptedPrompts() { Prompts::install(this); }
    ~ScriptedPrompts() override { Prompts::install(nullptr); }

    PromptAnswer message(QWidget *, const QString &text, const QString &caption, PromptIcon icon,
                         PromptButtons buttons) override
    {
        shown.push_back({text, caption, icon, buttons});
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (modalMs > 0) {
            QEventLoop loop;
            QTimer::singleShot(modalMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        --depth;
        if (answers.empty())
            return buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
        const PromptAnswer a = answers.front();
        answers.pop_front();
        return a;
    }

    std::optional<QString> saveFileName(QWidget *, const QString &filter) override
    {
        fileFilters << filter;
        if (fileNames.empty())
            return std::nullopt;
        // Copied out of the optional first: GCC 12 misreads a moved optional<QString> as unset.
        const bool chosen = fileNames.front().has_value();
        const QString name = chosen ? *fileNames.front() : QString();
        fileNames.pop_front();
        if (!chosen)
            return std::nullopt;
        return name;
    }

    QStringList texts() const
    {
        QStringList list;
        for (const auto &s : shown)
            list << s.text;
        return list;
    }
    int count(const QString &text) const
    {
        return int(std::count_if(shown.begin(), shown.end(), [&](const Shown &s) { return s.text == text; }));
    }
    void clear()
    {
        shown.clear();
        fileFilters.clear();
    }

    std::vector<Shown> shown;
    QStringList fileFilters;
    std::deque<PromptAnswer> answers;
    std::deque<std::optional<QString>> fileNames;
    int modalMs = 0;  // > 0: each box runs the event loop this long, as a real one does
    int depth = 0;
    int maxDepth = 0;
};
