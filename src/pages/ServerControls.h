// The controls the TCP and the UDP server page share, and what they do: the host combo with the
// local addresses, the port field, 侦 听 and 停 止 with the parameter check, the bind failure box
// and the log lines of a start and a stop, the IP信息 button, the 自动回复 box that greys
// 16进制发送 while it is on, the reply mode and the fixed reply. Each page owns one and gives it
// its control ids and texts; what the page does with its socket stays the page's. UI thread.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "res/ControlIds.h"
#include "net/ListenResult.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class TrafficPage;

using id::ServerControlIds;

// UTF-8 texts of one server page.
struct ServerTexts {
    const char *defaultPort;
    const char *bindFailedCaption;
    const char *listenStart;  // the start line's event, before the host and port
    const char *listenStop;
    const char *fixedReply;  // the data reply of an empty row 1, sent as GBK
};

// Which of the two server pages the controls belong to.
enum class ServerPage { Tcp, Udp };

class ServerControls {
public:
    // Starts the page's socket on a host and port.
    using Listen = std::function<ListenResult(const std::string &host, int port)>;

    ServerControls(TrafficPage &page, ServerPage which);

    // At the page's initialisation: the host combo filled, the default port, 数据回复 chosen,
    // IP信息 and 自动回复 wired; 侦 听 and 停 止 run the page's own start and stop.
    void Init(std::function<void()> start, std::function<void()> stop);

    // The common part of 侦 听: an incomplete host or port is refused with its box; otherwise
    // `listen` runs, and a failure is told with the page's caption. Once it listens the host, the
    // port and 侦 听 are greyed and the start line is logged. Whether the page listens now.
    bool Start(const Listen &listen);
    // The common end of 停 止: host, port and 侦 听 free again; the stop line, with the host and
    // port the controls show, when `log`.
    void Stopped(bool log);

    // `changed` runs whenever what an automatic reply would be may have changed: 自动回复, the
    // reply mode, row 1 (`rowEdit1`, the page's id of it) or 16进制发送, or newly saved rules,
    // framing or checks (the page has loaded those first). A reader thread is told at once.
    void WhenReplyChanges(int rowEdit1, std::function<void()> changed);

    // Whether the three auto-reply controls can be used; made unavailable, 自动回复 is unchecked.
    void setAutoReplyAvailable(bool available);
    bool autoReplyOn() const;
    int replyMode() const;  // 0 数据回复, 1 透明回复
    const std::string &fixedReply() const { return fixedReply_; }
    QCheckBox *autoReplyBox() const { return autoReply_; }
    QComboBox *hostBox() const { return host_; }

private:
    QString portText() const;
    void setListenControlsEnabled(bool enabled);

    TrafficPage &page_;
    ServerControlIds ids_;
    ServerTexts texts_;
    std::string fixedReply_;
    QComboBox *host_ = nullptr;
    QCheckBox *autoReply_ = nullptr;
    QRadioButton *echoReply_ = nullptr;
};
