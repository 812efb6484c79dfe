// The dialog templates of the program, in dialog units.
#include "res/DialogTemplate.h"
#include "res/Strings.h"

namespace tmpl {
namespace {
using K = ControlKind;

constexpr ControlTemplate kAboutControls[] = {
    {-1, K::Icon, "143", 7, 17, 21, 20},
    {-1, K::Label, str::kAboutLine1, 37, 10, 130, 8},
    {1101, K::Label, "", 37, 32, 102, 8},  // second line: a product setting
    {1, K::DefaultButton, str::kOk, 178, 7, 50, 14},
};

constexpr ControlTemplate kMainControls[] = {
    {1088, K::Custom, "", 0, 0, 129, 316},   // advert pane
    {1000, K::Custom, "", 131, 0, 419, 317}, // page host
};

constexpr ControlTemplate kTcpServerControls[] = {
    {-1, K::Frame, "", 0, 3, 354, 151},
    {-1, K::GroupBox, str::kOptionsGroup, 3, 10, 169, 59},
    {-1, K::GroupBox, str::kClientsGroup, 174, 10, 176, 59},
    {-1, K::Label, str::kHost, 11, 26, 18, 8},
    {1007, K::SortedDropList, "", 31, 25, 89, 86},
    {1008, K::Button, str::kMenuIpInfo, 125, 25, 40, 13},
    {-1, K::Label, str::kPort, 11, 50, 18, 8},
    {1006, K::NumberEdit, "", 31, 48, 45, 12},
    {1004, K::Button, str::kListen, 79, 48, 40, 13},
    {1005, K::Button, str::kStop, 125, 48, 40, 13},
    {1010, K::ListBox, "", 177, 21, 132, 44},
    {-1, K::Bitmap, "154", 319, 23, 24, 20},
    {1009, K::Button, str::kDisconnect, 310, 50, 37, 15},
    // Send rows
    {1097, K::CheckBox, str::kDataCommand1, 6, 76, 48, 10},
    {1039, K::Edit, "", 56, 75, 236, 12},
    {1080, K::Button, str::kSendNow, 296, 74, 50, 14},
    {1095, K::CheckBox, str::kDataCommand2, 6, 93, 48, 10},
    {1043, K::Edit, "", 56, 92, 236, 12},
    {1081, K::Button, str::kSendNow, 296, 91, 50, 14},
    {1096, K::CheckBox, str::kDataCommand3, 6, 110, 48, 10},
    {1044, K::Edit, "", 56, 109, 236, 12},
    {1082, K::Button, str::kSendNow, 296, 108, 50, 14},
    {1038, K::CheckBox, str::kTimedSend, 6, 130, 40, 10},
    {1040, K::NumberEdit, "", 48, 129, 32, 12},
    {-1, K::Label, str::kMs, 83, 131, 12, 8},
    {1062, K::CheckBox, str::kAutoReply, 104, 132, 41, 8},
    {1063, K::RadioFirst, str::kDataReply, 147, 126, 41, 8},
    {1064, K::Radio, str::kEchoReply, 147, 140, 40, 8},
    {1041, K::CheckBox, str::kHexSend, 194, 127, 52, 10},
    {1065, K::CheckBox, str::kGroupSend, 194, 140, 48, 10},
    {1042, K::DefaultButton, str::kSendAll, 296, 130, 50, 14},
    // Counters and data display
    {-1, K::Label, str::kTx, 4, 159, 12, 8},
    {1011, K::ReadOnlyCentered, "", 18, 157, 52, 12},
    {-1, K::Label, str::kRx, 76, 159, 12, 8},
    {1012, K::ReadOnlyCentered, "", 90, 157, 52, 12},
    {1013, K::Button, str::kResetCounters, 148, 156, 44, 14},
    {1022, K::CheckBox, str::kHexDisplay, 198, 158, 52, 10},
    {1054, K::Button, str::kClearData, 254, 156, 46, 14},
    {1055, K::Button, str::kExportData, 304, 156, 46, 14},
    {-1, K::Label, str::kDataDisplayLabel, 4, 174, 44, 8},
    {-1, K::Label, str::kDoubleClickCopy, 50, 174, 60, 8},
    {1050, K::ExtentList, "", 2, 184, 351, 94},
};

constexpr ControlTemplate kUdpServerControls[] = {
    {-1, K::Frame, "", 0, 4, 354, 148},
    {-1, K::GroupBox, str::kOptionsGroup, 3, 12, 169, 57},
    {-1, K::GroupBox, str::kClientsGroup, 174, 9, 178, 60},
    {-1, K::Label, str::kHost, 11, 26, 18, 8},
    {1027, K::SortedDropList, "", 31, 25, 89, 86},
    {1026, K::Button, str::kMenuIpInfo, 125, 25, 40, 13},
    {-1, K::Label, str::kPort, 11, 50, 18, 8},
    {1023, K::NumberEdit, "", 31, 48, 45, 12},
    {1024, K::Button, str::kListen, 79, 48, 40, 13},
    {1025, K::Button, str::kStop, 125, 48, 40, 13},
    {1029, K::ListBox, "", 177, 19, 133, 47},
    {-1, K::Bitmap, "154", 323, 23, 24, 20},
    {1054, K::Button, str::kDeletePeer, 312, 49, 37, 17},
    // Send rows
    {1094, K::CheckBox, str::kDataCommand1, 6, 76, 48, 10},
    {1043, K::Edit, "", 56, 75, 236, 12},
    {1083, K::Button, str::kSendNow, 296, 74, 50, 14},
    {1095, K::CheckBox, str::kDataCommand2, 6, 93, 48, 10},
    {1049, K::Edit, "", 56, 92, 236, 12},
    {1084, K::Button, str::kSendNow, 296, 91, 50, 14},
    {1096, K::CheckBox, str::kDataCommand3, 6, 110, 48, 10},
    {1050, K::Edit, "", 56, 109, 236, 12},
    {1085, K::Button, str::kSendNow, 296, 108, 50, 14},
    {1044, K::CheckBox, str::kTimedSend, 6, 130, 40, 10},
    {1045, K::NumberEdit, "", 48, 129, 32, 12},
    {-1, K::Label, str::kMs, 83, 131, 12, 8},
    {1066, K::CheckBox, str::kAutoReply, 102, 131, 41, 8},
    {1067, K::RadioFirst, str::kDataReply, 145, 125, 40, 8},
    {1068, K::Radio, str::kEchoReply, 145, 138, 40, 8},
    {1046, K::CheckBox, str::kHexSend, 194, 130, 52, 10},
    {1047, K::DefaultButton, str::kSendAll, 296, 130, 50, 14},
    // Counters and data display
    {-1, K::Label, str::kTx, 4, 159, 12, 8},
    {1031, K::ReadOnlyCentered, "", 18, 157, 52, 12},
    {-1, K::Label, str::kRx, 76, 159, 12, 8},
    {1032, K::ReadOnlyCentered, "", 90, 157, 52, 12},
    {1030, K::Button, str::kResetCounters, 148, 156, 44, 14},
    {1048, K::CheckBox, str::kHexDisplay, 198, 158, 52, 10},
    {1055, K::Button, str::kClearData, 254, 156, 46, 14},
    {1056, K::Button, str::kExportData, 304, 156, 46, 14},
    {-1, K::Label, str::kDataDisplayLabel, 4, 174, 44, 8},
    {-1, K::Label, str::kDoubleClickCopy, 50, 174, 60, 8},
    {1035, K::ExtentList, "", 2, 184, 351, 94},
};

constexpr ControlTemplate kClientControls[] = {
    {-1, K::GroupBox, str::kOptionsGroup, 1, 2, 352, 109},
    {-1, K::Frame, "", 4, 10, 346, 28},
    {-1, K::Label, str::kHost, 6, 23, 20, 8},
    {1052, K::EditCombo, "", 28, 21, 100, 12},
    {-1, K::Label, str::kColon, 131, 23, 6, 8},
    {1039, K::NumberEdit, "", 139, 21, 33, 12},
    {-1, K::Label, str::kProtocol, 178, 23, 20, 8},
    {1053, K::DropList, "", 199, 21, 39, 62},
    {1054, K::Button, str::kConnect, 245, 20, 47, 14},
    {1055, K::Button, str::kDisconnectServer, 301, 20, 47, 14},
    // Send rows
    {1098, K::CheckBox, str::kDataCommand1, 6, 45, 48, 10},
    {1040, K::Edit, "", 56, 44, 236, 12},
    {1077, K::Button, str::kSendNow, 296, 43, 50, 14},
    {1099, K::CheckBox, str::kDataCommand2, 6, 62, 48, 10},
    {1044, K::Edit, "", 56, 61, 236, 12},
    {1078, K::Button, str::kSendNow, 296, 60, 50, 14},
    {1100, K::CheckBox, str::kDataCommand3, 6, 79, 48, 10},
    {1045, K::Edit, "", 56, 78, 236, 12},
    {1079, K::Button, str::kSendNow, 296, 77, 50, 14},
    {1057, K::CheckBox, str::kTimedSend, 6, 96, 40, 10},
    {1041, K::NumberEdit, "", 48, 95, 32, 12},
    {-1, K::Label, str::kMs, 83, 97, 12, 8},
    {1042, K::CheckBox, str::kHexSend, 104, 96, 52, 10},
    {1043, K::DefaultButton, str::kSendAll, 296, 94, 50, 14},
    // Counters and data display
    {-1, K::Label, str::kTx, 4, 120, 12, 8},
    {1058, K::ReadOnlyCentered, "", 18, 118, 52, 12},
    {-1, K::Label, str::kRx, 76, 120, 12, 8},
    {1059, K::ReadOnlyCentered, "", 90, 118, 52, 12},
    {1060, K::Button, str::kResetCounters, 148, 117, 44, 14},
    {1061, K::CheckBox, str::kHexDisplay, 198, 119, 52, 10},
    {1007, K::Button, str::kClearData, 254, 117, 46, 14},
    {1062, K::Button, str::kExportData, 304, 117, 46, 14},
    {-1, K::Label, str::kDataDisplayLabel, 4, 136, 44, 8},
    {-1, K::Label, str::kDoubleClickCopy, 50, 136, 60, 8},
    {1056, K::ExtentList, "", 2, 146, 351, 132},
};

constexpr ControlTemplate kLogControls[] = {
    {1049, K::ExtentList, "", 0, 0, 354, 277},
};

constexpr ControlTemplate kIpInfoControls[] = {
    {-1, K::Label, str::kIpInfoAdapter, 7, 13, 28, 8},
    {-1, K::Label, str::kIpInfoAddress, 7, 28, 28, 8},
    {-1, K::Label, str::kIpInfoMask, 7, 45, 35, 8},
    {-1, K::Label, str::kIpInfoGateway, 7, 60, 20, 8},
    {1020, K::DropList, "", 42, 11, 156, 30},
    {1021, K::IpAddress, "", 42, 26, 66, 12},
    {1022, K::IpAddress, "", 42, 42, 66, 12},
    {1023, K::IpAddress, "", 42, 58, 66, 12},
    {-1, K::Label, str::kIpInfoIpv6, 7, 76, 35, 8},
    {1024, K::ListBox, "", 42, 74, 156, 30},
    {-1, K::Icon, "128", 149, 32, 20, 20},
    {1, K::DefaultButton, str::kIpInfoExit, 134, 57, 50, 14},
};

constexpr ControlTemplate kNewsControls[] = {
    {1051, K::Custom, "", 0, 0, 354, 279},
};

constexpr ControlTemplate kCmdEditControls[] = {
    {-1, K::GroupBox, str::kCmdTcpGroup, 2, 3, 352, 85},
    {-1, K::GroupBox, str::kCmdUdpGroup, 2, 90, 352, 85},
    {-1, K::GroupBox, str::kCmdClientGroup, 2, 177, 352, 85},
    {-1, K::Label, str::kCmdRow1, 8, 21, 46, 8},
    {1090, K::Edit, "", 57, 19, 292, 14},
    {-1, K::Label, str::kCmdRow2, 8, 45, 46, 8},
    {1091, K::Edit, "", 57, 42, 292, 14},
    {-1, K::Label, str::kCmdRow3, 8, 68, 46, 8},
    {1092, K::Edit, "", 57, 65, 292, 14},
    {-1, K::Label, str::kCmdRow1, 8, 109, 46, 8},
    {1040, K::Edit, "", 57, 106, 292, 14},
    {-1, K::Label, str::kCmdRow2, 8, 133, 46, 8},
    {1045, K::Edit, "", 57, 130, 292, 14},
    {-1, K::Label, str::kCmdRow3, 8, 156, 46, 8},
    {1046, K::Edit, "", 57, 153, 292, 14},
    {-1, K::Label, str::kCmdRow1, 8, 196, 46, 8},
    {1041, K::Edit, "", 57, 193, 292, 14},
    {-1, K::Label, str::kCmdRow2, 8, 220, 46, 8},
    {1047, K::Edit, "", 57, 216, 292, 14},
    {-1, K::Label, str::kCmdRow3, 8, 242, 46, 8},
    {1048, K::Edit, "", 57, 239, 292, 14},
    {1, K::DefaultButton, str::kCmdSave, 242, 264, 50, 14},
    {2, K::Button, str::kCmdClear, 303, 264, 50, 14},
    {-1, K::CenteredLabel, str::kCmdNote, 4, 267, 230, 8},
};

constexpr ControlTemplate kPacketControls[] = {
    {1056, K::Custom, "", 0, 0, 413, 140},  // packet list (report view)
    {1009, K::RadioFirst, str::kWholePacket, 1, 147, 48, 10},
    {1013, K::Radio, str::kHeaderInfo, 53, 147, 48, 10},
    {1015, K::Radio, str::kPayloadInfo, 104, 147, 56, 10},
    {-1, K::Label, str::kCaptureAdapter, 166, 148, 20, 8},
    {1103, K::DropList, "", 187, 146, 72, 80},  // the adapter of the next capture
    {-1, K::Label, str::kCaptureFilter, 265, 148, 20, 8},
    {1104, K::Edit, "", 286, 146, 127, 12},  // its libpcap filter expression
    {1086, K::Custom, "", 0, 162, 413, 75},  // hex view
    {-1, K::GroupBox, str::kPortRule, 0, 243, 79, 53},
    {1008, K::RadioFirst, str::kAllPorts, 1, 256, 48, 8},
    {1024, K::Radio, str::kSourcePortRule, 1, 269, 40, 8},
    {1025, K::Radio, str::kDestinationPortRule, 1, 283, 45, 8},
    {1010, K::NumberEdit, "", 47, 268, 27, 12},
    {1012, K::NumberEdit, "", 47, 282, 27, 12},
    {-1, K::GroupBox, str::kIpRule, 82, 243, 136, 53},
    {1011, K::RadioFirst, str::kAllIp, 85, 256, 40, 8},
    {1022, K::Radio, str::kSourceAddressRule, 85, 269, 40, 8},
    {1023, K::Radio, str::kDestinationAddressRule, 85, 283, 46, 8},
    {1052, K::IpAddress, "", 132, 268, 82, 12},
    {1053, K::IpAddress, "", 132, 282, 82, 12},
    {-1, K::GroupBox, str::kProtocolRule, 221, 243, 161, 53},
    {1014, K::RadioFirst, str::kAllProtocols, 223, 256, 32, 8},
    {1026, K::Radio, str::kRuleTcp, 223, 269, 24, 8},
    {1028, K::Radio, str::kRuleIcmp, 223, 283, 33, 8},  // 27 wide cuts its text in this font
    {1027, K::Radio, str::kRuleUdp, 303, 269, 27, 8},
    {1102, K::Radio, str::kRuleIgmp, 303, 283, 33, 8},  // 29 wide likewise
    {1070, K::CenteredLabel, "", 259, 256, 113, 8},
    {1071, K::CenteredLabel, "", 257, 269, 40, 8},
    {1072, K::CenteredLabel, "", 336, 269, 40, 8},
    {1073, K::CenteredLabel, "", 257, 283, 40, 8},
    {1074, K::CenteredLabel, "", 336, 283, 40, 8},
    {1054, K::PushLikeCheck, str::kCaptureListen, 385, 247, 28, 20},
    {1007, K::Button, str::kClearPackets, 386, 274, 28, 22},
};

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
const DialogTemplate kCmdEdit161{161, nullptr, 355, 280, 10, kCmdEditControls};

}  // namespace tmpl
