// What the TCP server, UDP server and client pages share: the data display with its counters,
// export and copy, and the three send rows with manual, rotating and timed sends. A page gives
// its control ids and the part of a send that is its own (where the bytes go).
#pragma once

#include <QTimer>
#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/DataCommandFile.h"
#include "codec/PayloadCodec.h"
#include "res/ControlIds.h"
#include "ui/CDialogPage.h"
#include "ui/SessionTable.h"

class CExtentListBox;
class QAction;
class TableSaver;
class PageMessages;
class QCheckBox;
class QLineEdit;

// A page's shared controls and the section of datacmd.ini its row commands come from.
struct TrafficPageIds : id::TrafficControls {
    DataCommandPage commandSection;
    // The page takes its framing, checks, escapes and rules from framing.ini and replyrules.ini
    // (the section of commandSection); a page that only borrows a section for its rows does not.
    bool messageSettings = true;
};

class TrafficPage : public CDialogPage {
    Q_OBJECT
public:
    static constexpr int kRowPauseMs = 25;      // between the rows of one rotation
    static constexpr int kMinIntervalMs = 100;  // of timed send
    static constexpr int kCounterRefreshMs = 100;
    // Rotations asked for (clicks, timer ticks) while one runs each run in turn after it; past
    // this many waiting, a peer that holds every send up cannot make the backlog grow further.
    static constexpr int kMaxWaitingRotations = 1000;
    // The longest row: what a TCP connection's out-queue holds (4 MiB). A line edit would cut a
    // row at 32,767 characters without a word; a longer datagram than UDP carries is refused by
    // the send, which says why.
    static constexpr int kMaxRowLength = 4 << 20;

    TrafficPage(const DialogTemplate &tmpl, const TrafficPageIds &ids, QWidget *parent = nullptr);
    ~TrafficPage() override;

    // Receive and send paths report here. UI thread.
    // `readMicros`: when the bytes were read (WallClockMicros() on the thread that read them);
    // 0 for now.
    void ShowReceivedData(const uint8_t *bytes, size_t count, const QString &peerText, int64_t readMicros = 0);
    // The two halves of ShowReceivedData, for framed messages: a read is counted as it comes,
    // each message it completes is shown when it is complete.
    virtual void ShowReceivedLine(const uint8_t *bytes, size_t count, const QString &peerText);
    void AddRxBytes(int64_t count);
    // Framing, checks, escapes and replies by rule of this page.
    PageMessages &messages() const { return *messages_; }
    // A reply by rule that waits for its delay, `send` holding its bytes. Past kMaxDelayedReplies
    // waiting, a flood of matching messages gets no more of them rather than memory without end.
    static constexpr int kMaxDelayedReplies = 10000;
    void sendAfterDelay(int delayMs, std::function<void()> send);
    void AddTxBytes(int64_t count);
    // Bytes a send path has handed to the socket (or its out-queue) for `peerText`: a line of the
    // display while 显示发送 is on. Every send path reports here beside AddTxBytes. UI thread.
    void ShowSentData(std::string_view bytes, const QString &peerText);
    int64_t TxCount() const { return txCount_ + unpublishedTx(); }
    int64_t RxCount() const { return rxCount_; }

    // Handlers of the shared buttons.
    void ResetCounters();
    void ClearDataDisplay();
    void CopyDisplayLine();
    void ExportDisplay();
    // The display's context menu: what it shows of each line, and 保存为表格….
    void setDisplayOptions(const DisplayOptions &options);
    DisplayOptions displayOptions() const { return options_; }
    void SaveTable();
    TableSaver *tableSaver() const { return saver_.get(); }

    // Send rows, 1 to 3.
    virtual void SendSlotData(int row) = 0;
    void SendAllSlots();
    void StopTimedSend();
    void LoadDataCommand(int row);
    bool timedSendRunning() const { return sendTimer_.isActive(); }
    bool rotationRunning() const { return rotationStep_ > 0; }
    int rotationsWaiting() const { return rotationsWaiting_; }

    CExtentListBox *display() const;

    // The port typed in a field: 1..65535, or 0 when the field holds anything else (a larger
    // number cut to 16 bits would name another port than the one typed).
    static int PortFieldValue(const QString &text);
    // The boxes of the page's own helpers (the server controls) go through the page too, so
    // that its event sources wait while one is open.
    using CDialogPage::pageMessage;

signals:
    void rotationFinished();

protected:
    void OnInitDialog() override;

    // The row's text as typed and as code-page bytes; false (silently) when the row is empty,
    // and false after the row has failed (box, timed send stopped) when it holds a character
    // the code page lacks: a send never carries a '?' the user did not type.
    bool rowText(int row, QString &text, std::string &bytes);
    // A row's bytes: with escapes on (and the row in text mode) its escapes become their bytes
    // and the text between goes through the code page. Nothing when an escape is bad: `error`
    // then says where.
    std::optional<std::string> typedBytes(const QString &text, QString &error) const;
    bool hexSend() const;
    // Encodes a row; shows the error's message after stopping timed send when it fails.
    EncodedPayload encodeRow(const std::string &bytes, bool hex);

    // Stops timed send, then shows the message: the common end of a failed row.
    void failRow(const char *message);
    void failRow(const QString &message);
    // The bytes of an automatic reply to `received`: the echo in mode 1; in mode 0 row 1, as
    // text or hex as the hex-send box says, or `fixedBytes` when row 1 is empty. Nothing when
    // row 1 does not encode; its message box has then been shown.
    // Such a row switches 自动回复 off before its one box, so a flood of receipts raises one box
    // and not one each: the user fixes row 1 and switches it on again.
    std::optional<std::string> replyPayload(int replyMode, std::string_view received, std::string_view fixedBytes);
    // Mode 0's bytes without the box: row 1 with escapes and the send check as a row send takes
    // them. Nothing when row 1 does not encode, and `error` says why. For a reader thread that
    // is handed the bytes ahead of the datagrams they answer.
    std::optional<std::string> dataReplyBytes(std::string_view fixedBytes, QString &error) const;
    // Server pages: their 自动回复 box, which a reply row that does not encode switches off.
    void setAutoReplyBox(QCheckBox *box) { autoReplyBox_ = box; }

    void showCounters();
    void scheduleCounters();
    // The display menu's message entries: the message settings, the rules, the escapes switch
    // and the counts.
    void addMessageActions();
    void openMessageSettings();
    void openReplyRules();
    bool hexDisplayOn() const;
    // The display's form changed (16进制显示, the display options): a reader thread that appends
    // lines takes the new form.
    virtual void displayFormChanged() {}
    // Bytes a reader thread has sent and the window has not counted yet.
    virtual int64_t unpublishedTx() const { return 0; }

    // A connection's out-queue refused a send (`waiting`: bytes still wait in it) or has drained.
    // One line when the refusals begin and one when the queue drains, however many sends were
    // refused between; the first refusal also stops timed send, which would only be refused
    // again on every tick. `episode` is the connection's own flag of a refusal that has been
    // told; a refusal with nothing waiting (a send larger than the queue) is told each time.
    void queueRefused(const QString &peer, bool &episode, bool waiting);
    void queueDrained(const QString &peer, bool &episode);

private:
    void onTimedSendClicked();
    void runRotationStep();
    void stopAutoReply();
    // The box text for a character the code page lacks.
    static QString unencodableMessage(const QString &character);
    QString exportTo(const QString &path) const;
    void buildDisplayMenu();
    void syncDisplayMenu();
    void onTableSaved();

    TrafficPageIds ids_;
    int64_t txCount_ = 0;
    int64_t rxCount_ = 0;
    QLineEdit *txField_ = nullptr;
    QLineEdit *rxField_ = nullptr;
    QCheckBox *hexDisplay_ = nullptr;
    QCheckBox *autoReplyBox_ = nullptr;
    CExtentListBox *display_ = nullptr;
    PageMessages *messages_ = nullptr;
    QAction *escapesAction_ = nullptr;
    QAction *checkErrorsAction_ = nullptr;
    QAction *ruleRepliesAction_ = nullptr;
    QTimer countersTimer_;
    QTimer sendTimer_;
    QTimer rotationTimer_;
    DisplayOptions options_;
    struct DisplayMenu {
        QAction *showSent = nullptr, *showTime = nullptr, *bothForms = nullptr;
        QAction *timeFormats[3] = {};  // in the order of TimeFormat
    } menu_;
    std::unique_ptr<TableSaver> saver_;
    int64_t readMicros_ = 0;    // the time of the read being shown, while ShowReceivedData runs
    int delayedReplies_ = 0;    // waiting for their delay
    int rotationStep_ = 0;      // 0: idle; 1..3: the row sent next
    int rotationsWaiting_ = 0;  // asked for while one ran, not yet begun
};
