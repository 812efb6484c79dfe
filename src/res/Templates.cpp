// The dialog templates of the program, in dialog units.
#include "res/DialogTemplate.h"

#include <cstddef>

#include "res/ControlIds.h"
#include "res/Strings.h"

namespace tmpl {
namespace {
using K = ControlKind;

// Each row gives an id, a kind, a text, then x, y, width and height. The id -1 marks a control
// that code has no need to look up, and it may repeat. The product line has an empty text but an
// id, so it can be filled at run time. For an icon or bitmap the text is a number such as "143",
// not a caption.
constexpr ControlTemplate kAboutControls[] = {
    {-1, K::Icon, "143", 7, 17, 21, 20},
    {-1, K::Label, str::kAboutLine1, 37, 10, 130, 8},
    {id::about::kProductLine, K::Label, "", 37, 32, 102, 8},
    {id::about::kOk, K::DefaultButton, str::kOk, 178, 7, 50, 14},
};

// The two areas share the full width of kMain102: the first covers 0 to 129, a gap of 2 follows,
// and the second runs from 131 to 131 + 419 = 550. Change one width and the other's x or width has
// to follow. Both end at about 317 of the 334 units of height, which leaves a strip free at the
// bottom.
constexpr ControlTemplate kMainControls[] = {
    {id::main::kAdvert, K::Custom, "", 0, 0, 129, 316},
    {id::main::kPageHost, K::Custom, "", 131, 0, 419, 317},
};

// TrafficPage looks up row edits, interval and counters as QLineEdit, the row, timed-send and hex
// boxes as QCheckBox and the display as CExtentListBox, so a changed kind must still yield that
// widget class. Send rows sit 17 units apart (edits at y 75, 92 and 109), with check box and
// button moved alongside. The host list's height of 86 would cover the port row at y 48; as in
// Win32 templates, it counts the opened list. No field names a radio's group, so K::Radio has to
// stay behind its K::RadioFirst.
constexpr ControlTemplate kTcpServerControls[] = {
    {-1, K::Frame, "", 0, 3, 354, 151},
    {-1, K::GroupBox, str::kOptionsGroup, 3, 10, 169, 59},
    {-1, K::GroupBox, str::kClientsGroup, 174, 10, 176, 59},
    {-1, K::Label, str::kHost, 11, 26, 18, 8},
    {id::tcp::kHost, K::SortedDropList, "", 31, 25, 89, 86},
    {id::tcp::kIpInfo, K::Button, str::kMenuIpInfo, 125, 25, 40, 13},
    {-1, K::Label, str::kPort, 11, 50, 18, 8},
    {id::tcp::kPort, K::NumberEdit, "", 31, 48, 45, 12},
    {id::tcp::kListen, K::Button, str::kListen, 79, 48, 40, 13},
    {id::tcp::kStop, K::Button, str::kStop, 125, 48, 40, 13},
    {id::tcp::kClientList, K::ListBox, "", 177, 21, 132, 44},
    {-1, K::Bitmap, "154", 319, 23, 24, 20},
    {id::tcp::kDisconnect, K::Button, str::kDisconnect, 310, 50, 37, 15},
    // Send rows
    {id::tcp::kRowCommand1, K::CheckBox, str::kDataCommand1, 6, 76, 48, 10},
    {id::tcp::kRowEdit1, K::Edit, "", 56, 75, 236, 12},
    {id::tcp::kRowSend1, K::Button, str::kSendNow, 296, 74, 50, 14},
    {id::tcp::kRowCommand2, K::CheckBox, str::kDataCommand2, 6, 93, 48, 10},
    {id::tcp::kRowEdit2, K::Edit, "", 56, 92, 236, 12},
    {id::tcp::kRowSend2, K::Button, str::kSendNow, 296, 91, 50, 14},
    {id::tcp::kRowCommand3, K::CheckBox, str::kDataCommand3, 6, 110, 48, 10},
    {id::tcp::kRowEdit3, K::Edit, "", 56, 109, 236, 12},
    {id::tcp::kRowSend3, K::Button, str::kSendNow, 296, 108, 50, 14},
    {id::tcp::kTimedSend, K::CheckBox, str::kTimedSend, 6, 130, 40, 10},
    {id::tcp::kInterval, K::NumberEdit, "", 48, 129, 32, 12},
    {-1, K::Label, str::kMs, 83, 131, 12, 8},
    {id::tcp::kAutoReply, K::CheckBox, str::kAutoReply, 104, 132, 41, 8},
    {id::tcp::kDataReply, K::RadioFirst, str::kDataReply, 147, 126, 41, 8},
    {id::tcp::kEchoReply, K::Radio, str::kEchoReply, 147, 140, 40, 8},
    {id::tcp::kHexSend, K::CheckBox, str::kHexSend, 194, 127, 52, 10},
    {id::tcp::kGroupSend, K::CheckBox, str::kGroupSend, 194, 140, 48, 10},
    {id::tcp::kSendAll, K::DefaultButton, str::kSendAll, 296, 130, 50, 14},
    // Counters and data display
    {-1, K::Label, str::kTx, 4, 159, 12, 8},
    {id::tcp::kTx, K::ReadOnlyCentered, "", 18, 157, 52, 12},
    {-1, K::Label, str::kRx, 76, 159, 12, 8},
    {id::tcp::kRx, K::ReadOnlyCentered, "", 90, 157, 52, 12},
    {id::tcp::kResetCounters, K::Button, str::kResetCounters, 148, 156, 44, 14},
    {id::tcp::kHexDisplay, K::CheckBox, str::kHexDisplay, 198, 158, 52, 10},
    {id::tcp::kClearData, K::Button, str::kClearData, 254, 156, 46, 14},
    {id::tcp::kExportData, K::Button, str::kExportData, 304, 156, 46, 14},
    {-1, K::Label, str::kDataDisplayLabel, 4, 174, 44, 8},
    {-1, K::Label, str::kDoubleClickCopy, 50, 174, 60, 8},
    {id::tcp::kDisplay, K::ExtentList, "", 2, 184, 351, 94},
};

// The send rows, the timed-send fields, the counters and the display have the same coordinates as
// in kTcpServerControls, so a layout change there usually belongs here too. The option and peer
// areas differ by a few units, and so do the auto-reply controls and the hex-send box. There is no
// group-send box, and the button beside the list deletes a peer where the TCP page disconnects a
// client.
constexpr ControlTemplate kUdpServerControls[] = {
    {-1, K::Frame, "", 0, 4, 354, 148},
    {-1, K::GroupBox, str::kOptionsGroup, 3, 12, 169, 57},
    {-1, K::GroupBox, str::kClientsGroup, 174, 9, 178, 60},
    {-1, K::Label, str::kHost, 11, 26, 18, 8},
    {id::udp::kHost, K::SortedDropList, "", 31, 25, 89, 86},
    {id::udp::kIpInfo, K::Button, str::kMenuIpInfo, 125, 25, 40, 13},
    {-1, K::Label, str::kPort, 11, 50, 18, 8},
    {id::udp::kPort, K::NumberEdit, "", 31, 48, 45, 12},
    {id::udp::kListen, K::Button, str::kListen, 79, 48, 40, 13},
    {id::udp::kStop, K::Button, str::kStop, 125, 48, 40, 13},
    {id::udp::kPeerList, K::ListBox, "", 177, 19, 133, 47},
    {-1, K::Bitmap, "154", 323, 23, 24, 20},
    {id::udp::kDelete, K::Button, str::kDeletePeer, 312, 49, 37, 17},
    // Send rows
    {id::udp::kRowCommand1, K::CheckBox, str::kDataCommand1, 6, 76, 48, 10},
    {id::udp::kRowEdit1, K::Edit, "", 56, 75, 236, 12},
    {id::udp::kRowSend1, K::Button, str::kSendNow, 296, 74, 50, 14},
    {id::udp::kRowCommand2, K::CheckBox, str::kDataCommand2, 6, 93, 48, 10},
    {id::udp::kRowEdit2, K::Edit, "", 56, 92, 236, 12},
    {id::udp::kRowSend2, K::Button, str::kSendNow, 296, 91, 50, 14},
    {id::udp::kRowCommand3, K::CheckBox, str::kDataCommand3, 6, 110, 48, 10},
    {id::udp::kRowEdit3, K::Edit, "", 56, 109, 236, 12},
    {id::udp::kRowSend3, K::Button, str::kSendNow, 296, 108, 50, 14},
    {id::udp::kTimedSend, K::CheckBox, str::kTimedSend, 6, 130, 40, 10},
    {id::udp::kInterval, K::NumberEdit, "", 48, 129, 32, 12},
    {-1, K::Label, str::kMs, 83, 131, 12, 8},
    {id::udp::kAutoReply, K::CheckBox, str::kAutoReply, 102, 131, 41, 8},
    {id::udp::kDataReply, K::RadioFirst, str::kDataReply, 145, 125, 40, 8},
    {id::udp::kEchoReply, K::Radio, str::kEchoReply, 145, 138, 40, 8},
    {id::udp::kHexSend, K::CheckBox, str::kHexSend, 194, 130, 52, 10},
    {id::udp::kSendAll, K::DefaultButton, str::kSendAll, 296, 130, 50, 14},
    // Counters and data display
    {-1, K::Label, str::kTx, 4, 159, 12, 8},
    {id::udp::kTx, K::ReadOnlyCentered, "", 18, 157, 52, 12},
    {-1, K::Label, str::kRx, 76, 159, 12, 8},
    {id::udp::kRx, K::ReadOnlyCentered, "", 90, 157, 52, 12},
    {id::udp::kResetCounters, K::Button, str::kResetCounters, 148, 156, 44, 14},
    {id::udp::kHexDisplay, K::CheckBox, str::kHexDisplay, 198, 158, 52, 10},
    {id::udp::kClearData, K::Button, str::kClearData, 254, 156, 46, 14},
    {id::udp::kExportData, K::Button, str::kExportData, 304, 156, 46, 14},
    {-1, K::Label, str::kDataDisplayLabel, 4, 174, 44, 8},
    {-1, K::Label, str::kDoubleClickCopy, 50, 174, 60, 8},
    {id::udp::kDisplay, K::ExtentList, "", 2, 184, 351, 94},
};

// The same blocks as on the server pages, moved up because one line of connection fields replaces
// the options and client boxes. The send rows lie 31 units higher (edit 1 at 44, not 75) and the
// counters 39 higher (118, not 157). The display starts 38 higher and is 38 taller, so it still
// ends at 146 + 132 = 278, as 184 + 94 does there. The page has no auto-reply box, no reply radios
// and no group send.
constexpr ControlTemplate kClientControls[] = {
    {-1, K::GroupBox, str::kOptionsGroup, 1, 2, 352, 109},
    {-1, K::Frame, "", 4, 10, 346, 28},
    {-1, K::Label, str::kHost, 6, 23, 20, 8},
    {id::client::kHost, K::EditCombo, "", 28, 21, 100, 12},
    {-1, K::Label, str::kColon, 131, 23, 6, 8},
    {id::client::kPort, K::NumberEdit, "", 139, 21, 33, 12},
    {-1, K::Label, str::kProtocol, 178, 23, 20, 8},
    {id::client::kProtocol, K::DropList, "", 199, 21, 39, 62},
    {id::client::kConnect, K::Button, str::kConnect, 245, 20, 47, 14},
    {id::client::kDisconnect, K::Button, str::kDisconnectServer, 301, 20, 47, 14},
    // Send rows
    {id::client::kRowCommand1, K::CheckBox, str::kDataCommand1, 6, 45, 48, 10},
    {id::client::kRowEdit1, K::Edit, "", 56, 44, 236, 12},
    {id::client::kRowSend1, K::Button, str::kSendNow, 296, 43, 50, 14},
    {id::client::kRowCommand2, K::CheckBox, str::kDataCommand2, 6, 62, 48, 10},
    {id::client::kRowEdit2, K::Edit, "", 56, 61, 236, 12},
    {id::client::kRowSend2, K::Button, str::kSendNow, 296, 60, 50, 14},
    {id::client::kRowCommand3, K::CheckBox, str::kDataCommand3, 6, 79, 48, 10},
    {id::client::kRowEdit3, K::Edit, "", 56, 78, 236, 12},
    {id::client::kRowSend3, K::Button, str::kSendNow, 296, 77, 50, 14},
    {id::client::kTimedSend, K::CheckBox, str::kTimedSend, 6, 96, 40, 10},
    {id::client::kInterval, K::NumberEdit, "", 48, 95, 32, 12},
    {-1, K::Label, str::kMs, 83, 97, 12, 8},
    {id::client::kHexSend, K::CheckBox, str::kHexSend, 104, 96, 52, 10},
    {id::client::kSendAll, K::DefaultButton, str::kSendAll, 296, 94, 50, 14},
    // Counters and data display
    {-1, K::Label, str::kTx, 4, 120, 12, 8},
    {id::client::kTx, K::ReadOnlyCentered, "", 18, 118, 52, 12},
    {-1, K::Label, str::kRx, 76, 120, 12, 8},
    {id::client::kRx, K::ReadOnlyCentered, "", 90, 118, 52, 12},
    {id::client::kResetCounters, K::Button, str::kResetCounters, 148, 117, 44, 14},
    {id::client::kHexDisplay, K::CheckBox, str::kHexDisplay, 198, 119, 52, 10},
    {id::client::kClearData, K::Button, str::kClearData, 254, 117, 46, 14},
    {id::client::kExportData, K::Button, str::kExportData, 304, 117, 46, 14},
    {-1, K::Label, str::kDataDisplayLabel, 4, 136, 44, 8},
    {-1, K::Label, str::kDoubleClickCopy, 50, 136, 60, 8},
    {id::client::kDisplay, K::ExtentList, "", 2, 146, 351, 132},
};

// Our own page, laid out as the client page: the line's settings in two rows at the top, then the
// send rows, the reply choice, the counters and the display.
constexpr ControlTemplate kSerialControls[] = {
    {-1, K::GroupBox, str::kOptionsGroup, 1, 2, 352, 125},
    {-1, K::Frame, "", 4, 10, 346, 42},
    {-1, K::Label, str::kSerialDevice, 6, 17, 22, 8},
    {id::serial::kDevice, K::Custom, "", 30, 15, 160, 12},
    {id::serial::kDtr, K::CheckBox, str::kSerialDtr, 196, 16, 24, 10},
    {id::serial::kRts, K::CheckBox, str::kSerialRts, 220, 16, 24, 10},
    {id::serial::kOpen, K::Button, str::kSerialOpen, 245, 14, 47, 14},
    {id::serial::kClose, K::Button, str::kSerialClose, 301, 14, 47, 14},
    {-1, K::Label, str::kSerialBaud, 6, 36, 26, 8},
    {id::serial::kBaud, K::EditCombo, "", 32, 34, 46, 12},
    {-1, K::Label, str::kSerialDataBits, 82, 36, 26, 8},
    {id::serial::kDataBits, K::DropList, "", 108, 34, 22, 60},
    {-1, K::Label, str::kSerialParity, 134, 36, 18, 8},
    {id::serial::kParity, K::DropList, "", 152, 34, 30, 70},
    {-1, K::Label, str::kSerialStopBits, 186, 36, 26, 8},
    {id::serial::kStopBits, K::DropList, "", 212, 34, 20, 40},
    {-1, K::Label, str::kSerialFlow, 236, 36, 18, 8},
    {id::serial::kFlow, K::DropList, "", 254, 34, 42, 50},
    {id::serial::kBreak, K::Button, str::kSerialBreak, 301, 33, 47, 14},
    // Send rows
    {id::serial::kRowCommand1, K::CheckBox, str::kDataCommand1, 6, 59, 48, 10},
    {id::serial::kRowEdit1, K::Edit, "", 56, 58, 236, 12},
    {id::serial::kRowSend1, K::Button, str::kSendNow, 296, 57, 50, 14},
    {id::serial::kRowCommand2, K::CheckBox, str::kDataCommand2, 6, 76, 48, 10},
    {id::serial::kRowEdit2, K::Edit, "", 56, 75, 236, 12},
    {id::serial::kRowSend2, K::Button, str::kSendNow, 296, 74, 50, 14},
    {id::serial::kRowCommand3, K::CheckBox, str::kDataCommand3, 6, 93, 48, 10},
    {id::serial::kRowEdit3, K::Edit, "", 56, 92, 236, 12},
    {id::serial::kRowSend3, K::Button, str::kSendNow, 296, 91, 50, 14},
    {id::serial::kTimedSend, K::CheckBox, str::kTimedSend, 6, 110, 40, 10},
    {id::serial::kInterval, K::NumberEdit, "", 48, 109, 32, 12},
    {-1, K::Label, str::kMs, 83, 111, 12, 8},
    {id::serial::kHexSend, K::CheckBox, str::kHexSend, 100, 110, 52, 10},
    {id::serial::kAutoReply, K::CheckBox, str::kAutoReply, 154, 111, 41, 8},
    {id::serial::kDataReply, K::RadioFirst, str::kDataReply, 198, 105, 41, 8},
    {id::serial::kEchoReply, K::Radio, str::kEchoReply, 198, 117, 40, 8},
    {id::serial::kSendAll, K::DefaultButton, str::kSendAll, 296, 108, 50, 14},
    // Counters and data display
    {-1, K::Label, str::kTx, 4, 134, 12, 8},
    {id::serial::kTx, K::ReadOnlyCentered, "", 18, 132, 52, 12},
    {-1, K::Label, str::kRx, 76, 134, 12, 8},
    {id::serial::kRx, K::ReadOnlyCentered, "", 90, 132, 52, 12},
    {id::serial::kResetCounters, K::Button, str::kResetCounters, 148, 131, 44, 14},
    {id::serial::kHexDisplay, K::CheckBox, str::kHexDisplay, 198, 133, 52, 10},
    {id::serial::kClearData, K::Button, str::kClearData, 254, 131, 46, 14},
    {id::serial::kExportData, K::Button, str::kExportData, 304, 131, 46, 14},
    {-1, K::Label, str::kDataDisplayLabel, 4, 150, 44, 8},
    {-1, K::Label, str::kDoubleClickCopy, 50, 150, 60, 8},
    {id::serial::kDisplay, K::ExtentList, "", 2, 160, 351, 118},
};

// The single list leaves 1 unit of kLog144's width and 3 of its height uncovered.
constexpr ControlTemplate kLogControls[] = {
    {id::log::kDisplay, K::ExtentList, "", 0, 0, 354, 277},
};

// The fields for address, mask and gateway end at x 42 + 66 = 108, which leaves the right side to
// the icon and the exit button. That button ends at y 57 + 14 = 71, so the IPv6 list, which spans
// nearly the whole width, can start no higher than that; it starts at 74 and ends at 104 of the
// dialog's 110. IPv6 addresses get a list box and not a single field because one adapter can hold
// several.
constexpr ControlTemplate kIpInfoControls[] = {
    {-1, K::Label, str::kIpInfoAdapter, 7, 13, 28, 8},
    {-1, K::Label, str::kIpInfoAddress, 7, 28, 28, 8},
    {-1, K::Label, str::kIpInfoMask, 7, 45, 35, 8},
    {-1, K::Label, str::kIpInfoGateway, 7, 60, 20, 8},
    {id::ipinfo::kAdapter, K::DropList, "", 42, 11, 156, 30},
    {id::ipinfo::kAddress, K::IpAddress, "", 42, 26, 66, 12},
    {id::ipinfo::kMask, K::IpAddress, "", 42, 42, 66, 12},
    {id::ipinfo::kGateway, K::IpAddress, "", 42, 58, 66, 12},
    {-1, K::Label, str::kIpInfoIpv6, 7, 76, 35, 8},
    {id::ipinfo::kIpv6List, K::ListBox, "", 42, 74, 156, 30},
    {-1, K::Icon, "128", 149, 32, 20, 20},
    {id::ipinfo::kExit, K::DefaultButton, str::kIpInfoExit, 134, 57, 50, 14},
};

// One area for the whole page, 1 unit short of kNews150 in both directions.
constexpr ControlTemplate kNewsControls[] = {
    {id::news::kBrowser, K::Custom, "", 0, 0, 354, 279},
};

// Nine edits, three for each of the groups TCP, UDP and client, matching the three sections and
// the keys data1 to data3 that Strings.h names for datacmd.ini. TrafficPage::LoadDataCommand reads
// the values back by section and row number. The groups are 85 high and start 87 apart, at y 3, 90
// and 177; the last ends at 262, just above the buttons at 264. The note ends at x 234, short of
// the save button at 242.
constexpr ControlTemplate kCmdEditControls[] = {
    {-1, K::GroupBox, str::kCmdTcpGroup, 2, 3, 352, 85},
    {-1, K::GroupBox, str::kCmdUdpGroup, 2, 90, 352, 85},
    {-1, K::GroupBox, str::kCmdClientGroup, 2, 177, 352, 85},
    {-1, K::Label, str::kCmdRow1, 8, 21, 46, 8},
    {id::cmdedit::kTcpRow1, K::Edit, "", 57, 19, 292, 14},
    {-1, K::Label, str::kCmdRow2, 8, 45, 46, 8},
    {id::cmdedit::kTcpRow2, K::Edit, "", 57, 42, 292, 14},
    {-1, K::Label, str::kCmdRow3, 8, 68, 46, 8},
    {id::cmdedit::kTcpRow3, K::Edit, "", 57, 65, 292, 14},
    {-1, K::Label, str::kCmdRow1, 8, 109, 46, 8},
    {id::cmdedit::kUdpRow1, K::Edit, "", 57, 106, 292, 14},
    {-1, K::Label, str::kCmdRow2, 8, 133, 46, 8},
    {id::cmdedit::kUdpRow2, K::Edit, "", 57, 130, 292, 14},
    {-1, K::Label, str::kCmdRow3, 8, 156, 46, 8},
    {id::cmdedit::kUdpRow3, K::Edit, "", 57, 153, 292, 14},
    {-1, K::Label, str::kCmdRow1, 8, 196, 46, 8},
    {id::cmdedit::kClientRow1, K::Edit, "", 57, 193, 292, 14},
    {-1, K::Label, str::kCmdRow2, 8, 220, 46, 8},
    {id::cmdedit::kClientRow2, K::Edit, "", 57, 216, 292, 14},
    {-1, K::Label, str::kCmdRow3, 8, 242, 46, 8},
    {id::cmdedit::kClientRow3, K::Edit, "", 57, 239, 292, 14},
    {id::cmdedit::kSave, K::DefaultButton, str::kCmdSave, 242, 264, 50, 14},
    {id::cmdedit::kClear, K::Button, str::kCmdClear, 303, 264, 50, 14},
    {-1, K::CenteredLabel, str::kCmdNote, 4, 267, 230, 8},
};

// Four radio runs, for view, ports, addresses and protocols, each opened by its own K::RadioFirst;
// a radio moved out of its run would land in another group. Space is tight in the protocol box:
// the ICMP radio ends at 223 + 33 = 256 with its counter at 257, and the IGMP radio ends at 303 +
// 33 = 336, exactly where its counter begins. Widening either means moving the counter too. One
// push-like check box serves for both starting and stopping, and it carries the start caption
// here.
constexpr ControlTemplate kPacketControls[] = {
    {id::packet::kList, K::Custom, "", 0, 0, 413, 140},  // packet list (report view)
    {id::packet::kWhole, K::RadioFirst, str::kWholePacket, 1, 147, 48, 10},
    {id::packet::kHeader, K::Radio, str::kHeaderInfo, 53, 147, 48, 10},
    {id::packet::kPayload, K::Radio, str::kPayloadInfo, 104, 147, 56, 10},
    {-1, K::Label, str::kCaptureAdapter, 166, 148, 20, 8},
    {id::packet::kAdapter, K::DropList, "", 187, 146, 72, 80},  // the adapter of the next capture
    {-1, K::Label, str::kCaptureFilter, 265, 148, 20, 8},
    {id::packet::kCaptureFilter, K::Edit, "", 286, 146, 127, 12},  // its libpcap filter expression
    {id::packet::kHex, K::Custom, "", 0, 162, 413, 75},            // hex view
    {-1, K::GroupBox, str::kPortRule, 0, 243, 79, 53},
    {id::packet::kAllPorts, K::RadioFirst, str::kAllPorts, 1, 256, 48, 8},
    {id::packet::kSourcePort, K::Radio, str::kSourcePortRule, 1, 269, 40, 8},
    {id::packet::kDestinationPort, K::Radio, str::kDestinationPortRule, 1, 283, 45, 8},
    {id::packet::kSourcePortField, K::NumberEdit, "", 47, 268, 27, 12},
    {id::packet::kDestinationPortField, K::NumberEdit, "", 47, 282, 27, 12},
    {-1, K::GroupBox, str::kIpRule, 82, 243, 136, 53},
    {id::packet::kAllIp, K::RadioFirst, str::kAllIp, 85, 256, 40, 8},
    {id::packet::kSourceIp, K::Radio, str::kSourceAddressRule, 85, 269, 40, 8},
    {id::packet::kDestinationIp, K::Radio, str::kDestinationAddressRule, 85, 283, 46, 8},
    {id::packet::kSourceIpField, K::IpAddress, "", 132, 268, 82, 12},
    {id::packet::kDestinationIpField, K::IpAddress, "", 132, 282, 82, 12},
    {-1, K::GroupBox, str::kProtocolRule, 221, 243, 161, 53},
    {id::packet::kAllProtocols, K::RadioFirst, str::kAllProtocols, 223, 256, 32, 8},
    {id::packet::kTcp, K::Radio, str::kRuleTcp, 223, 269, 24, 8},
    {id::packet::kIcmp, K::Radio, str::kRuleIcmp, 223, 283, 33, 8},  // 27 wide cuts its text in this font
    {id::packet::kUdp, K::Radio, str::kRuleUdp, 303, 269, 27, 8},
    {id::packet::kIgmp, K::Radio, str::kRuleIgmp, 303, 283, 33, 8},  // 29 wide likewise
    {id::packet::kCountTotal, K::CenteredLabel, "", 259, 256, 113, 8},
    {id::packet::kCountTcp, K::CenteredLabel, "", 257, 269, 40, 8},
    {id::packet::kCountUdp, K::CenteredLabel, "", 336, 269, 40, 8},
    {id::packet::kCountIcmp, K::CenteredLabel, "", 257, 283, 40, 8},
    {id::packet::kCountIgmp, K::CenteredLabel, "", 336, 283, 40, 8},
    {id::packet::kToggle, K::PushLikeCheck, str::kCaptureListen, 385, 247, 28, 20},
    {id::packet::kClear, K::Button, str::kClearPackets, 386, 274, 28, 22},
};

// Two controls of one dialog under one id would both answer to it: the code, the tests and
// assistive tools would reach whichever comes first and never the other.
constexpr bool IdsAreUnique(std::span<const ControlTemplate> controls)
{
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            if (controls[i].id != -1 && controls[i].id == controls[j].id)
                return false;
    return true;
}
static_assert(IdsAreUnique(kAboutControls) && IdsAreUnique(kMainControls) && IdsAreUnique(kTcpServerControls) &&
              IdsAreUnique(kUdpServerControls) && IdsAreUnique(kClientControls) && IdsAreUnique(kSerialControls) &&
              IdsAreUnique(kLogControls) && IdsAreUnique(kIpInfoControls) && IdsAreUnique(kNewsControls) &&
              IdsAreUnique(kCmdEditControls) && IdsAreUnique(kPacketControls));

}  // namespace

const DialogTemplate kAbout100{100, str::kAboutCaption, 235, 56, 9, kAboutControls};
const DialogTemplate kMain102{102, str::kAppTitle, 550, 334, 9, kMainControls};
const DialogTemplate kTcpServer133{133, nullptr, 355, 280, 10, kTcpServerControls};
const DialogTemplate kUdpServer134{134, nullptr, 355, 280, 10, kUdpServerControls};
const DialogTemplate kLog144{144, nullptr, 355, 280, 10, kLogControls};
const DialogTemplate kIpInfo146{146, str::kIpInfoCaption, 205, 110, 10, kIpInfoControls};
const DialogTemplate kClient149{149, nullptr, 355, 280, 10, kClientControls};
const DialogTemplate kNews150{150, nullptr, 355, 280, 10, kNewsControls};
const DialogTemplate kPacket153{153, nullptr, 414, 301, 9, kPacketControls};
const DialogTemplate kSerial170{170, nullptr, 355, 280, 10, kSerialControls};
const DialogTemplate kCmdEdit161{161, nullptr, 355, 280, 10, kCmdEditControls};

}  // namespace tmpl
