// The fixes the system log gives when a capture through the helper cannot start, one line each.
// "%1" stands for the path or name given with it.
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
}  // namespace str
