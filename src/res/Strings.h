// The program's own texts, each in exactly one place. UTF-8 here; what goes on the wire or into
// files is converted by TextCodec (GBK by default). Qt-free so the logic target can use them.
#pragma once

namespace str {

// Application
inline constexpr char kAppTitle[] = "Norvale V3.03";
inline constexpr char kStartupOk[] = "Norvale V3.03 启动成功";
// Follows the start-up line: the directory of datacmd.ini and the recordings.
inline constexpr char kStartupDataDir[] = " (数据目录: %1)";
// One log line at start-up per key of the settings file that cannot be used: key, value, the
// built-in value used instead.
inline constexpr char kSettingIgnored[] = "设置 %1=%2 无法使用, 改用内置值 %3";
inline constexpr char kStandardSBoxes[] = "标准 DES S 盒";
inline constexpr char kWinsockMismatch[] = "网络版本校验不匹配，启动失败!";
inline constexpr char kLocalHostFailed[] = "获取本机地址失败!";
inline constexpr char kTrayFailed[] = "创建系统托盘图标失败!";
inline constexpr char kStopListeningFirst[] = "请首先停止侦听！";
inline constexpr char kAboutMenu[] = "关于 Norvale(&A)...";  // string 101
inline constexpr char kTrayTip[] = "Norvale程序";

// Status bar
inline constexpr char kRunningTime[] = "运行时间";
inline constexpr char kDate[] = "日期";
inline constexpr char kTime[] = "时间";
inline constexpr char kRunningTimeFormat[] = "运行时间:%02d天%02d小时%02d分%02d秒";

// Our own: the bounds of the system log and the data displays. %1 of the first is the number of
// lines dropped so far (the log's bottom line); of the second the display's bound in bytes.
inline constexpr char kLogLinesDropped[] = "(已丢弃较早的日志 %1 行)";
inline constexpr char kDisplayDropping[] = "数据显示区已超过 %1 字节, 开始丢弃最早的数据行";

// Menu 132
inline constexpr char kMenuFunctions[] = "功能";
inline constexpr char kMenuIpInfo[] = "IP信息";
inline constexpr char kMenuTcpServer[] = "TCP Server";
inline constexpr char kMenuUdpServer[] = "UDP Server";
inline constexpr char kMenuClient[] = "TCP/UDP Client";
inline constexpr char kMenuCmdEdit[] = "命令编辑";
inline constexpr char kMenuPacket[] = "协议数据包";
inline constexpr char kMenuLog[] = "系统日志";
inline constexpr char kMenuNews[] = "行业资讯";
inline constexpr char kMenuExit[] = "退  出";
inline constexpr char kMenuHelpPopup[] = "帮助";
inline constexpr char kMenuHelp[] = "帮助";
inline constexpr char kMenuOnlineHelp[] = "在线帮助";
inline constexpr char kMenuMailHelp[] = "邮件帮助";
inline constexpr char kMenuAbout[] = "关于";

// Tray menu 129
inline constexpr char kTrayShow[] = "显示主窗口";
inline constexpr char kTrayHide[] = "隐藏主窗口";
inline constexpr char kTrayClose[] = "关    闭";

// About box 100
inline constexpr char kAboutCaption[] = "关于Norvale";
inline constexpr char kAboutLine1[] = "关于Norvale V3.03";
inline constexpr char kOk[] = "确定";

// Page tab titles
inline constexpr char kTabTcpServer[] = "TCP Server";
inline constexpr char kTabUdpServer[] = "UDP Server";
inline constexpr char kTabClient[] = "TCP/UDP Client";
inline constexpr char kTabCmdEdit[] = "命令编辑";
inline constexpr char kTabPacket[] = "协议数据包";
inline constexpr char kTabLog[] = "系统日志";
inline constexpr char kTabNews[] = "行业资讯";

// IP information dialog 146
inline constexpr char kIpInfoCaption[] = "IP 地址信息";
inline constexpr char kIpInfoAdapter[] = "适配器:";
inline constexpr char kIpInfoAddress[] = "IP地址:";
inline constexpr char kIpInfoMask[] = "子网掩码:";
inline constexpr char kIpInfoGateway[] = "网关:";
inline constexpr char kIpInfoIpv6[] = "IPv6地址:";  // the adapter's IPv6 addresses with their prefix length
inline constexpr char kIpInfoExit[] = "退  出";
inline constexpr char kIpInfoFailed[] = "获取适配器信息失败!";

// Payload codec
inline constexpr char kOddLength[] = "输入格式不符合要求!";
inline constexpr char kTooLong[] = "您一次要发送的字节太长!";
inline constexpr char kBadDigit[] = "输入的16进制格式错误!";
inline constexpr char kHeaderClientToServer[] = "CLIENT->SERVER  ";
inline constexpr char kHeaderServerToClient[] = "SERVER->CLIENT  ";

// Data display, counters and export
inline constexpr char kDataDisplayLabel[] = "数据显示区:";
inline constexpr char kDoubleClickCopy[] = "/*双击复制*/";
inline constexpr char kResetCounters[] = "计数清零";
inline constexpr char kClearData[] = "清空数据";
inline constexpr char kExportData[] = "导出数据";
inline constexpr char kHexDisplay[] = "16进制显示";
inline constexpr char kTx[] = "TX:";
inline constexpr char kRx[] = "RX:";
inline constexpr char kExportEmpty[] = "不能导出空数据！";
inline constexpr char kExportDone[] = "数据导出完成！";
inline constexpr char kExportFilter[] = "文本文件 (*.txt)";

// Our own: the display's context menu (what it shows of each line, saving it as a table), the
// words for a line's direction (drawn and spoken) and the table's header row.
inline constexpr char kShowSent[] = "显示发送";
inline constexpr char kShowTime[] = "显示时间";
inline constexpr char kTimeFormatMenu[] = "时间格式";
inline constexpr char kTimeAbsolute[] = "日期和时刻";
inline constexpr char kTimeSinceFirst[] = "距第一行的秒数";
inline constexpr char kTimeSincePrevious[] = "距上一行的秒数";
inline constexpr char kBothForms[] = "文本和16进制同时显示";
inline constexpr char kSaveTableMenu[] = "保存为表格…";
inline constexpr char kTableFilter[] = "表格文件 (*.tsv *.csv)";
inline constexpr char kSavingTable[] = "正在保存表格…";
inline constexpr char kCancel[] = "取消";
inline constexpr char kTableSaved[] = "表格已保存: %1 (%2 行)";
inline constexpr char kDirectionSent[] = "发送";
inline constexpr char kDirectionReceived[] = "接收";
inline constexpr char kSentMark[] = "→";
inline constexpr char kTableTime[] = "时间";
inline constexpr char kTableDirection[] = "方向";
inline constexpr char kTablePeer[] = "对端";
inline constexpr char kTableLength[] = "长度";
inline constexpr char kTableText[] = "文本";
inline constexpr char kTableHex[] = "十六进制";

// Send rows
inline constexpr char kDataCommand1[] = "数据命令1:";
inline constexpr char kDataCommand2[] = "数据命令2:";
inline constexpr char kDataCommand3[] = "数据命令3:";
inline constexpr char kSendNow[] = "手动发送";
inline constexpr char kSendAll[] = "发送区轮发";
inline constexpr char kTimedSend[] = "定时发送";
inline constexpr char kMs[] = "ms";
inline constexpr char kHexSend[] = "16进制发送";
inline constexpr char kGroupSend[] = "是否群发";
inline constexpr char kNoSocket[] = "套接字为空,无法发送!";
inline constexpr char kUdpSendFailedBox[] = "数据发送失败";
inline constexpr char kUdpSendFailedNote[] = "数据发送失败!";
inline constexpr char kIntervalTooShort[] = "发送时间间隔太短!";
inline constexpr char kNoDataCommandFile[] = "未找到命令行配置信息，请在‘命令编辑’模块中进行配置！";

// TCP server page 133
inline constexpr char kTcpServerCaption[] = "TCP Server提示";
inline constexpr char kHost[] = "主机:";
inline constexpr char kPort[] = "端口:";
inline constexpr char kListen[] = "侦 听";
inline constexpr char kStop[] = "停 止";
inline constexpr char kDisconnect[] = "断 开";
inline constexpr char kClientsGroup[] = "客户端";
inline constexpr char kOptionsGroup[] = "选项";
inline constexpr char kAutoReply[] = "自动回复";
inline constexpr char kDataReply[] = "数据回复";
inline constexpr char kEchoReply[] = "透明回复";
inline constexpr char kFillAllParams[] = "请填写所有参数并检查侦听端口";
inline constexpr char kBindFailed[] = "绑定失败";
// The log line beside that box when a multicast group could not be joined.
inline constexpr char kMulticastJoinFailed[] = "加入组播组失败: 组 %1, 网卡 %2: %3";
inline constexpr char kSystemChosenAdapter[] = "系统选择的网卡";
inline constexpr char kSelectClient[] = "请选择需要断开的客户端!";
inline constexpr char kTcpListenStart[] = "TCP开始侦听";
inline constexpr char kTcpWaitClients[] = " 等待客户端连接";
inline constexpr char kTcpListenStop[] = "TCP停止侦听";
inline constexpr char kConnectedToHost[] = "连接到本机";
inline constexpr char kReceiveFrom[] = " 接收来自";
inline constexpr char kReceiveData[] = "的数据";
inline constexpr char kClientClosed[] = "断开与服务器的连接";
inline constexpr char kTcpFixedReply[] = "服务器自己进行数据回复";

// UDP server page 134
inline constexpr char kUdpServerCaption[] = "UDP Server提示";
inline constexpr char kDeletePeer[] = "删  除";
inline constexpr char kSelectPeerToDelete[] = "请选择要删除的客户端!";
inline constexpr char kUdpListenStart[] = "UDP开始侦听";
inline constexpr char kUdpListenStop[] = "UDP停止侦听";
inline constexpr char kUdpReceiveFrom[] = " UDP接收来自";
inline constexpr char kReceiveFailed[] = "接收数据失败！";
inline constexpr char kUdpFixedReply[] = "服务器自动进行数据回复";

// Client page 149
inline constexpr char kColon[] = ":";
inline constexpr char kProtocol[] = "协议:";
inline constexpr char kProtocolTcp[] = "TCP";
inline constexpr char kProtocolUdp[] = "UDP";
inline constexpr char kConnect[] = "连  接";
inline constexpr char kDisconnectServer[] = "断  开";
inline constexpr char kParamsIncomplete[] = "输入参数不全!";
inline constexpr char kCannotCreateSocket[] = "无法创建服务器socket!";
inline constexpr char kCannotConnect[] = "无法连接服务器!";
inline constexpr char kCannotResolveHost[] = "无法解析主机名!";
inline constexpr char kRecordQuestion[] = "是否需要系统记录收发数据？";
inline constexpr char kConnectedTo[] = " 成功连接到";
inline constexpr char kConnectedOf[] = "的";
inline constexpr char kConnectedPort[] = "端口 ";
inline constexpr char kConnectedByTcp[] = "连接方式为TCP!";
inline constexpr char kConnectedByUdp[] = "连接方式为UDP!";
inline constexpr char kServerClosed[] = "服务器主动断开";
inline constexpr char kUserDisconnected[] = "用户主动与服务器断开";
inline constexpr char kRecordingFileName[] = "logclient.txt";
inline constexpr char kRecordingHeader[] = "*----------------------UDP CLIENT----------------------*";

// Command editor 161
inline constexpr char kCmdTcpGroup[] = "TCP SERVER 数据区指令";
inline constexpr char kCmdUdpGroup[] = "UDP SERVER 数据区指令";
inline constexpr char kCmdClientGroup[] = "TCP/UDP Client 数据区指令";
inline constexpr char kCmdRow1[] = "数据发送区1:";
inline constexpr char kCmdRow2[] = "数据发送区2:";
inline constexpr char kCmdRow3[] = "数据发送区3:";
inline constexpr char kCmdSave[] = "保  存";
inline constexpr char kCmdClear[] = "清  除";
inline constexpr char kCmdNote[] = "数据发送命令文本保存在当前目录下的datacmd.ini文件中";
inline constexpr char kCmdSaved[] = "命令编辑保存成功！";

// Web panes
inline constexpr char kAdvertPath[] = "/advert/advert_index1.html";
inline constexpr char kNewsPath[] = "/advert/advert_index2.html";
inline constexpr char kWebPageFailed[] = "无法打开网页";

// Data-command file: its name in the current directory, its sections and keys
inline constexpr char kDataCommandFileName[] = "datacmd.ini";
inline constexpr char kDataSectionTcp[] = "TCP";
inline constexpr char kDataSectionUdp[] = "UDP";
inline constexpr char kDataSectionClient[] = "CLIENT";
inline constexpr char kDataKey1[] = "data1";
inline constexpr char kDataKey2[] = "data2";
inline constexpr char kDataKey3[] = "data3";

}  // namespace str

namespace str {
// Our own: a connection that has not taken earlier data has no room for more.
inline constexpr char kSendQueueFull[] = "发送队列已满,数据未发送";
// Our own: the bytes that waited have all gone out; sends are taken again.
inline constexpr char kSendQueueDrained[] = "发送队列已清空,可以继续发送";
// Our own: a file that was opened but could not be written whole (disk full, device error).
// %1 is the file's path, %2 the system's reason. Export and the command editor's save use it.
inline constexpr char kWriteFileFailed[] = "写入文件失败: %1: %2";
// Our own: the client page could not write its recording file; recording stays off.
inline constexpr char kRecordingFileFailed[] = "无法写入记录文件,本次连接不记录收发数据:";
// Our own: the recording file could not take a line during the connection (%1 the file and the
// system's reason); recording is off for the rest of the connection.
inline constexpr char kClientRecordingStopped[] = "收发数据记录已停止: %1";
// Our own: why a datagram was not sent (%1 the destination, %2 the system's reason), logged
// beside the send failure's box.
inline constexpr char kSendFailedReason[] = "数据发送失败: %1: %2";
// Our own: a row holds a character the code page lacks (%1 the character, %2 its code point in
// hexadecimal, %3 the code page); nothing is sent.
inline constexpr char kUnencodableCharacter[] = "字符“%1”(U+%2)不在代码页%3中,数据未发送";
}  // namespace str

namespace str {
// Packet capture page (dialog 153)
inline constexpr char kPacketCaption[] = "协议数据包提示";
inline constexpr char kWholePacket[] = "整包信息";
inline constexpr char kHeaderInfo[] = "包头信息";
inline constexpr char kPayloadInfo[] = "数据包信息";
inline constexpr char kPortRule[] = "端口规则";
inline constexpr char kAllPorts[] = "所有端口";
inline constexpr char kSourcePortRule[] = "源端口";
inline constexpr char kDestinationPortRule[] = "目标端口";
inline constexpr char kIpRule[] = "IP规则";
inline constexpr char kAllIp[] = "所有IP";
inline constexpr char kSourceAddressRule[] = "源地址";
inline constexpr char kDestinationAddressRule[] = "目标地址";
inline constexpr char kProtocolRule[] = "协议规则";
inline constexpr char kAllProtocols[] = "全部";
inline constexpr char kRuleTcp[] = "TCP";
inline constexpr char kRuleUdp[] = "UDP";
inline constexpr char kRuleIcmp[] = "ICMP";
inline constexpr char kRuleIgmp[] = "IGMP";
inline constexpr char kCaptureListen[] = "侦听";
inline constexpr char kCaptureStop[] = "停止";
inline constexpr char kClearPackets[] = "清除";
// Packet list columns
inline constexpr char kColumnTime[] = "时间 y-m-d h:m:s ms";
inline constexpr char kColumnSource[] = "源地址";
inline constexpr char kColumnSourcePort[] = "源端口";
inline constexpr char kColumnDestination[] = "目标地址";
inline constexpr char kColumnDestinationPort[] = "目标端口";
inline constexpr char kColumnProtocol[] = "协议";
inline constexpr char kColumnSizes[] = "包(头/总)";
// Capture set-up, by step
inline constexpr char kCaptureSocketFailed[] = "socket创建失败";
inline constexpr char kCaptureHostNameFailed[] = "取本机用户名失败";
inline constexpr char kCaptureBindFailed[] = "绑定失败";
inline constexpr char kCaptureOptionFailed[] = "设置套节字选项失败";
inline constexpr char kCaptureModeFailed[] = "网卡模式设置失败";
inline constexpr char kCaptureSetUpFailed[] = "WinSock设置失败";
inline constexpr char kAskRecordPackets[] = "是否需要系统记录协议数据包？";
inline constexpr char kCaptureStarted[] = "创建原始套接字成功,网卡置于混杂模式";
inline constexpr char kStopCaptureFirst[] = "请首先停止侦听";
// ippacket.txt
inline constexpr char kPacketRecordingFile[] = "ippacket.txt";
inline constexpr char kPacketRecordingHeader[] = "时间/源地址/源端口/目标地址/目标端口/协议类型/包头/包大小/包内容";
// Our own log lines of the capture: why a capture could not start, and a recording that ended.
inline constexpr char kCaptureSetUpHint[] =
    "需要 CAP_NET_RAW: 以 root 运行, 或 setcap cap_net_raw,cap_net_admin=eip %1";
inline constexpr char kPacketRecordingStopped[] = "协议数据包记录已停止: %1";
inline constexpr char kCaptureSourceFailed[] = "抓包中断: %1";
// Why a capture could not start, with the adapter (%1) and the system's words (%2); a hint in
// parentheses (%1), the set-up's own or kCaptureSetUpHint, follows when the fix is known: the
// capability hint only when the cause is a permission.
inline constexpr char kCaptureSetUpFailedLog[] = "抓包设置失败 (网卡 %1): %2";
inline constexpr char kCaptureSetUpHintLog[] = " (%1)";
inline constexpr char kCaptureAdapterUnknown[] = "未选定";
// What the kernel could not hand over: while capturing, at most once a second (%1 dropped since
// the last such line), and libpcap's counts when a live capture stops.
inline constexpr char kCaptureKernelDropped[] = "内核丢弃了 %1 个数据包";
inline constexpr char kCaptureStoppedCounts[] = "停止侦听: libpcap 收到 %1 个数据包, 内核丢弃 %2 个";
// Our own: the adapter and the libpcap filter expression of the next capture, the start line
// that names the adapter, and the capture file (.pcap) of the listed packets.
inline constexpr char kCaptureAdapter[] = "网卡:";
inline constexpr char kCaptureFilter[] = "过滤:";
inline constexpr char kCaptureFilterFailed[] = "过滤表达式错误: %1";
inline constexpr char kCaptureStartedOn[] = "创建原始套接字成功,网卡置于混杂模式: %1";  // the adapter
inline constexpr char kSavePcapMenu[] = "保存为pcap文件…";
inline constexpr char kPcapFilter[] = "PCAP 文件 (*.pcap)";  // the save dialog's, as for 导出数据
inline constexpr char kPcapFileRecording[] = "协议数据包保存到pcap文件: %1";
inline constexpr char kPcapFileFailed[] = "无法创建pcap文件,本次侦听不保存: %1";
inline constexpr char kPcapFileStopped[] = "pcap文件记录已停止: %1";
// Our own: the serial port page and the command line's serial command. %1 is the device.
inline constexpr char kSerialPageTitle[] = "串口";
inline constexpr char kSerialInUse[] = "串口 %1 已被其他程序占用: %2";
inline constexpr char kSerialNoPermission[] =
    "没有权限打开串口 %1: %2。请执行 sudo usermod -aG dialout $USER, 然后重新登录";
inline constexpr char kSerialNotTty[] = "%1 不是串口设备: %2";
inline constexpr char kSerialNoDevice[] = "串口 %1 不存在: %2";
inline constexpr char kSerialBadSettings[] = "串口 %1 不支持所选的参数: %2";
inline constexpr char kSerialOpenFailed[] = "无法打开串口 %1: %2";
inline constexpr char kMenuSerial[] = "串口";
inline constexpr char kSerialDevice[] = "串口:";
inline constexpr char kSerialBaud[] = "波特率:";
inline constexpr char kSerialDataBits[] = "数据位:";
inline constexpr char kSerialParity[] = "校验:";
inline constexpr char kSerialStopBits[] = "停止位:";
inline constexpr char kSerialFlow[] = "流控:";
inline constexpr char kSerialDtr[] = "DTR";
inline constexpr char kSerialRts[] = "RTS";
inline constexpr char kSerialBreak[] = "发送Break";
inline constexpr char kSerialOpen[] = "打  开";
inline constexpr char kSerialClose[] = "关  闭";
// The parity and flow lists, in the order of SerialParity and SerialFlow.
inline constexpr const char *kSerialParityNames[] = {"无", "奇", "偶", "标记", "空格"};
inline constexpr const char *kSerialFlowNames[] = {"无", "RTS/CTS", "XON/XOFF"};
inline constexpr char kSerialOpened[] = "打开串口 %1 (%2)";
inline constexpr char kSerialClosed[] = "关闭串口 %1";
inline constexpr char kSerialGone[] = "串口 %1 已断开, 串口已关闭";
inline constexpr char kSerialBadBaud[] = "波特率无效: %1 (应为 1 到 4000000)";
inline constexpr char kSerialNotOpen[] = "串口未打开!";
inline constexpr char kSerialLineFailed[] = "串口 %1 无法设置 %2: %3";
inline constexpr char kSerialBreakSent[] = "串口 %1 发送Break (%2 ms)";
inline constexpr char kSerialBreakFailed[] = "串口 %1 无法发送Break: %2";
inline constexpr char kSerialFixedReply[] = "串口自动进行数据回复";  // the data reply of an empty row 1, as GBK
inline constexpr char kSerialRecordingFileName[] = "logserial.txt";
inline constexpr char kSerialRecordingHeader[] = "*---SERIAL %1 %2---*";  // the device, its settings
inline constexpr char kHeaderPcToSerial[] = "PC->SERIAL  ";
inline constexpr char kHeaderSerialToPc[] = "SERIAL->PC  ";
}  // namespace str
