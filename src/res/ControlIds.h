// Every control id, menu command and page position of the program, once, named for what it is.
// A control's id is its objectName and accessible description (ui/DialogBuilder), which is how
// the code and the tests find it and how assistive tools tell it apart: the numbers never change.
// One number can name different controls on different dialogs (1054 is the TCP page's 清空数据,
// the UDP page's 删除 and the client's 连接), so each dialog has a namespace of its own. The TCP
// server, UDP server and client pages give the controls they share (TrafficPage) the same names.
#pragma once

#include <array>

namespace id {

// The controls the TCP server, UDP server and client pages share (TrafficPage), as one page
// numbers them.
struct TrafficControls {
    int display, hexDisplay, tx, rx, resetCounters, clearData, exportData;
    std::array<int, 3> rowEdit, rowSend, rowCommand;
    int hexSend, timedSend, interval, sendAll;
};

// The controls the TCP and UDP server pages share (pages/ServerControls).
struct ServerControlIds {
    int host, port, listen, stop, ipInfo, autoReply, dataReply, echoReply, hexSend;
};

// The buttons every dialog means by "confirm" and "cancel" (Enter and Esc end up there).
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;

namespace about {
inline constexpr int kProductLine = 1101;  // second line: a product setting
inline constexpr int kOk = id::kOk;
}  // namespace about

namespace main {
inline constexpr int kPageHost = 1000;
inline constexpr int kAdvert = 1088;
}  // namespace main

// The TCP server page.
namespace tcp {
inline constexpr int kListen = 1004;
inline constexpr int kStop = 1005;
inline constexpr int kPort = 1006;
inline constexpr int kHost = 1007;
inline constexpr int kIpInfo = 1008;
inline constexpr int kDisconnect = 1009;
inline constexpr int kClientList = 1010;
inline constexpr int kAutoReply = 1062;
inline constexpr int kDataReply = 1063;
inline constexpr int kEchoReply = 1064;
inline constexpr int kGroupSend = 1065;
// What it shares with the other traffic pages.
inline constexpr int kTx = 1011;
inline constexpr int kRx = 1012;
inline constexpr int kResetCounters = 1013;
inline constexpr int kHexDisplay = 1022;
inline constexpr int kClearData = 1054;
inline constexpr int kExportData = 1055;
inline constexpr int kDisplay = 1050;
inline constexpr int kRowEdit1 = 1039, kRowEdit2 = 1043, kRowEdit3 = 1044;
inline constexpr int kRowSend1 = 1080, kRowSend2 = 1081, kRowSend3 = 1082;
inline constexpr int kRowCommand1 = 1097, kRowCommand2 = 1095, kRowCommand3 = 1096;
inline constexpr int kHexSend = 1041;
inline constexpr int kTimedSend = 1038;
inline constexpr int kInterval = 1040;
inline constexpr int kSendAll = 1042;
inline constexpr TrafficControls kTraffic{kDisplay,
                                          kHexDisplay,
                                          kTx,
                                          kRx,
                                          kResetCounters,
                                          kClearData,
                                          kExportData,
                                          {kRowEdit1, kRowEdit2, kRowEdit3},
                                          {kRowSend1, kRowSend2, kRowSend3},
                                          {kRowCommand1, kRowCommand2, kRowCommand3},
                                          kHexSend,
                                          kTimedSend,
                                          kInterval,
                                          kSendAll};
inline constexpr ServerControlIds kServer{kHost,      kPort,      kListen,    kStop,   kIpInfo,
                                          kAutoReply, kDataReply, kEchoReply, kHexSend};
}  // namespace tcp

// The UDP server page.
namespace udp {
inline constexpr int kPort = 1023;
inline constexpr int kListen = 1024;
inline constexpr int kStop = 1025;
inline constexpr int kIpInfo = 1026;
inline constexpr int kHost = 1027;
inline constexpr int kPeerList = 1029;
inline constexpr int kDelete = 1054;
inline constexpr int kAutoReply = 1066;
inline constexpr int kDataReply = 1067;
inline constexpr int kEchoReply = 1068;
// What it shares with the other traffic pages.
inline constexpr int kTx = 1031;
inline constexpr int kRx = 1032;
inline constexpr int kResetCounters = 1030;
inline constexpr int kHexDisplay = 1048;
inline constexpr int kClearData = 1055;
inline constexpr int kExportData = 1056;
inline constexpr int kDisplay = 1035;
inline constexpr int kRowEdit1 = 1043, kRowEdit2 = 1049, kRowEdit3 = 1050;
inline constexpr int kRowSend1 = 1083, kRowSend2 = 1084, kRowSend3 = 1085;
inline constexpr int kRowCommand1 = 1094, kRowCommand2 = 1095, kRowCommand3 = 1096;
inline constexpr int kHexSend = 1046;
inline constexpr int kTimedSend = 1044;
inline constexpr int kInterval = 1045;
inline constexpr int kSendAll = 1047;
inline constexpr TrafficControls kTraffic{kDisplay,
                                          kHexDisplay,
                                          kTx,
                                          kRx,
                                          kResetCounters,
                                          kClearData,
                                          kExportData,
                                          {kRowEdit1, kRowEdit2, kRowEdit3},
                                          {kRowSend1, kRowSend2, kRowSend3},
                                          {kRowCommand1, kRowCommand2, kRowCommand3},
                                          kHexSend,
                                          kTimedSend,
                                          kInterval,
                                          kSendAll};
inline constexpr ServerControlIds kServer{kHost,      kPort,      kListen,    kStop,   kIpInfo,
                                          kAutoReply, kDataReply, kEchoReply, kHexSend};
}  // namespace udp

// The TCP/UDP client page.
namespace client {
inline constexpr int kHost = 1052;
inline constexpr int kPort = 1039;
inline constexpr int kProtocol = 1053;
inline constexpr int kConnect = 1054;
inline constexpr int kDisconnect = 1055;
// What it shares with the other traffic pages.
inline constexpr int kTx = 1058;
inline constexpr int kRx = 1059;
inline constexpr int kResetCounters = 1060;
inline constexpr int kHexDisplay = 1061;
inline constexpr int kClearData = 1007;
inline constexpr int kExportData = 1062;
inline constexpr int kDisplay = 1056;
inline constexpr int kRowEdit1 = 1040, kRowEdit2 = 1044, kRowEdit3 = 1045;
inline constexpr int kRowSend1 = 1077, kRowSend2 = 1078, kRowSend3 = 1079;
inline constexpr int kRowCommand1 = 1098, kRowCommand2 = 1099, kRowCommand3 = 1100;
inline constexpr int kHexSend = 1042;
inline constexpr int kTimedSend = 1057;
inline constexpr int kInterval = 1041;
inline constexpr int kSendAll = 1043;
inline constexpr TrafficControls kTraffic{kDisplay,
                                          kHexDisplay,
                                          kTx,
                                          kRx,
                                          kResetCounters,
                                          kClearData,
                                          kExportData,
                                          {kRowEdit1, kRowEdit2, kRowEdit3},
                                          {kRowSend1, kRowSend2, kRowSend3},
                                          {kRowCommand1, kRowCommand2, kRowCommand3},
                                          kHexSend,
                                          kTimedSend,
                                          kInterval,
                                          kSendAll};
}  // namespace client

// The serial port page (our own, after the client page): ids from 1200 up, clear of the others.
namespace serial {
inline constexpr int kDevice = 1200;
inline constexpr int kBaud = 1201;
inline constexpr int kDataBits = 1202;
inline constexpr int kParity = 1203;
inline constexpr int kStopBits = 1204;
inline constexpr int kFlow = 1205;
inline constexpr int kDtr = 1206;
inline constexpr int kRts = 1207;
inline constexpr int kBreak = 1208;
inline constexpr int kOpen = 1209;
inline constexpr int kClose = 1210;
inline constexpr int kAutoReply = 1211;
inline constexpr int kDataReply = 1212;
inline constexpr int kEchoReply = 1213;
// What it shares with the other traffic pages.
inline constexpr int kTx = 1220;
inline constexpr int kRx = 1221;
inline constexpr int kResetCounters = 1222;
inline constexpr int kHexDisplay = 1223;
inline constexpr int kClearData = 1224;
inline constexpr int kExportData = 1225;
inline constexpr int kDisplay = 1226;
inline constexpr int kRowEdit1 = 1227, kRowEdit2 = 1228, kRowEdit3 = 1229;
inline constexpr int kRowSend1 = 1230, kRowSend2 = 1231, kRowSend3 = 1232;
inline constexpr int kRowCommand1 = 1233, kRowCommand2 = 1234, kRowCommand3 = 1235;
inline constexpr int kHexSend = 1236;
inline constexpr int kTimedSend = 1237;
inline constexpr int kInterval = 1238;
inline constexpr int kSendAll = 1239;
inline constexpr TrafficControls kTraffic{kDisplay,
                                          kHexDisplay,
                                          kTx,
                                          kRx,
                                          kResetCounters,
                                          kClearData,
                                          kExportData,
                                          {kRowEdit1, kRowEdit2, kRowEdit3},
                                          {kRowSend1, kRowSend2, kRowSend3},
                                          {kRowCommand1, kRowCommand2, kRowCommand3},
                                          kHexSend,
                                          kTimedSend,
                                          kInterval,
                                          kSendAll};
}  // namespace serial

// The command editor: three rows for each traffic page, in datacmd.ini's order.
namespace cmdedit {
inline constexpr int kTcpRow1 = 1090, kTcpRow2 = 1091, kTcpRow3 = 1092;
inline constexpr int kUdpRow1 = 1040, kUdpRow2 = 1045, kUdpRow3 = 1046;
inline constexpr int kClientRow1 = 1041, kClientRow2 = 1047, kClientRow3 = 1048;
inline constexpr int kSave = id::kOk;
inline constexpr int kClear = id::kCancel;
}  // namespace cmdedit

// The packet capture page.
namespace packet {
inline constexpr int kList = 1056;
inline constexpr int kHex = 1086;
inline constexpr int kWhole = 1009;
inline constexpr int kHeader = 1013;
inline constexpr int kPayload = 1015;
inline constexpr int kAdapter = 1103;
inline constexpr int kCaptureFilter = 1104;
inline constexpr int kAllPorts = 1008;
inline constexpr int kSourcePort = 1024;
inline constexpr int kDestinationPort = 1025;
inline constexpr int kSourcePortField = 1010;
inline constexpr int kDestinationPortField = 1012;
inline constexpr int kAllIp = 1011;
inline constexpr int kSourceIp = 1022;
inline constexpr int kDestinationIp = 1023;
inline constexpr int kSourceIpField = 1052;
inline constexpr int kDestinationIpField = 1053;
inline constexpr int kAllProtocols = 1014;
inline constexpr int kTcp = 1026;
inline constexpr int kUdp = 1027;
inline constexpr int kIcmp = 1028;
inline constexpr int kIgmp = 1102;
inline constexpr int kCountTotal = 1070;
inline constexpr int kCountTcp = 1071;
inline constexpr int kCountUdp = 1072;
inline constexpr int kCountIcmp = 1073;
inline constexpr int kCountIgmp = 1074;
inline constexpr int kToggle = 1054;  // 侦听 / 停止
inline constexpr int kClear = 1007;
}  // namespace packet

// The system log page.
namespace log {
inline constexpr int kDisplay = 1049;
}  // namespace log

// The news page.
namespace news {
inline constexpr int kBrowser = 1051;
}  // namespace news

// The IP information dialog.
namespace ipinfo {
inline constexpr int kAdapter = 1020;
inline constexpr int kAddress = 1021;
inline constexpr int kMask = 1022;
inline constexpr int kGateway = 1023;
inline constexpr int kIpv6List = 1024;
inline constexpr int kExit = id::kOk;
}  // namespace ipinfo

// Commands of the main window's menus, its tray icon's menu and the system menu.
namespace menu {
inline constexpr int kIpInfo = 32773;
inline constexpr int kTcpServer = 32774;
inline constexpr int kUdpServer = 32775;
inline constexpr int kClient = 32784;
inline constexpr int kCmdEdit = 32791;
inline constexpr int kPacket = 32792;
inline constexpr int kLog = 32782;
inline constexpr int kNews = 32783;
inline constexpr int kSerial = 32800;  // our own page
inline constexpr int kExit = 32776;
inline constexpr int kHelp = 32777;
inline constexpr int kMailHelp = 32780;
inline constexpr int kAbout = 32781;
inline constexpr int kSystemAbout = 16;  // the system menu's 关于
inline constexpr int kTrayShow = 32771;
inline constexpr int kTrayHide = 32772;
inline constexpr int kReplyRules = 32900;   // our own: the rules dialog
inline constexpr int kTrayClose = id::kOk;  // closes without the close check
}  // namespace menu

// The main window's pages in tab (and menu) order: the index of each in its table of pages.
namespace page {
enum Index : int { kTcpServer, kUdpServer, kClient, kSerial, kCmdEdit, kPacket, kLog, kNews, kCount };
}  // namespace page

}  // namespace id
