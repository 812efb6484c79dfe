// The capture's own texts for the system log and the boxes when a capture through the helper
// cannot start or ends, and the fixes, one line each. "%1" stands for the path or name given
// with it.
#pragma once

namespace str {
inline constexpr char kHelperMissingHint[] =
    "未找到抓包助手 %1: 以 root 运行, 或安装 norvale 软件包, 或在构建目录中执行 "
    "sudo setcap cap_net_raw,cap_net_admin=eip build/norvale-capture";
inline constexpr char kHelperGroupHint[] = "用户不在 %1 组中: sudo usermod -aG %1 $USER, 然后重新登录";
inline constexpr char kHelperNoCapabilityHint[] = "抓包助手没有抓包权限: sudo setcap cap_net_raw,cap_net_admin=eip %1";
inline constexpr char kHelperRefusedHint[] = "抓包助手拒绝了参数: 检查设置文件 [capture] 中的 interface";
inline constexpr char kAdapterMissingHint[] = "网卡 %1 不存在: 在设置文件 [capture] 中用 interface= 指定网卡 (如 lo)";
inline constexpr char kHelperFailedHint[] = "抓包助手 %1 未能开始抓包: 见它的报告";
// The third box of a capture that could not start for lack of permission: the fix, where the
// user is looking.
inline constexpr char kCapturePermissionBox[] = "没有抓包权限。解决办法: %1";

// How the helper's stream ended or went wrong.
inline constexpr char kHelperStreamNotStarted[] = "抓包助手的数据流没有开始";
inline constexpr char kHelperStreamCut[] = "抓包助手的数据流在一个数据包中间中断";
inline constexpr char kHelperStreamInvalid[] = "抓包助手的数据流无效 (数据包记录的长度不可能)";
inline constexpr char kHelperEnded[] = "抓包助手已结束";
inline constexpr char kHelperUnreadable[] = "读取抓包助手的数据流失败";
inline constexpr char kHelperRingInvalid[] = "抓包助手的共享缓冲区无效 (写入位置不可能)";
inline constexpr char kHelperRingNotMade[] = "无法创建与抓包助手共享的缓冲区";

inline constexpr char kFilterTooLong[] = "过滤表达式太长 (最多 %1 字节)";

// Why the recording of ippacket.txt stopped, besides the system's words.
inline constexpr char kNotARegularFile[] = "不是普通文件";
inline constexpr char kRecordingNotOpen[] = "记录文件未打开";
inline constexpr char kRecordingLimitReached[] = "文件已达到设置的上限 %1 字节 ([capture] maxRecordBytes)";
inline constexpr char kRecordingDiskFull[] = "磁盘剩余空间不足 64 MiB";

// A box of an address rule to a screen reader: the rule (%1) and which of the four parts (%2).
inline constexpr char kAddressPartName[] = "%1 第%2段";

// Why no adapter could be chosen.
inline constexpr char kHostNameUnresolved[] = "主机名无法解析: %1";
inline constexpr char kNoAdapterNamed[] = "没有名为 %1 的网卡";
inline constexpr char kNoAdapterHolds[] = "没有网卡持有地址 %1";
inline constexpr char kNotIpv4Address[] = "不是 IPv4 地址: %1";
}  // namespace str
