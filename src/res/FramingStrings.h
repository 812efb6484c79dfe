// The texts of message framing, check bytes, escapes and replies by rule: the settings, the
// dialogs, the display's marks and the log lines. UTF-8, as in Strings.h.
#pragma once

namespace str {

inline constexpr char kChecksumNone[] = "无";

// Marks that end a display line of a framed message, and the counters' texts.
inline constexpr char kMarkIncomplete[] = " [不完整]";
inline constexpr char kMarkCut[] = " [已截断]";
inline constexpr char kMarkCheckBad[] = " [校验错误]";
inline constexpr char kCheckErrorsCount[] = "校验错误: %1";

// Escapes in a row (%1: the character position, counted from 1).
inline constexpr char kEscapeBad[] = "转义字符错误 (第 %1 个字符): 只能是 \\r \\n \\t \\0 \\\\ 或 \\xHH";

// Rules: why a rule is refused (%1: the rule's number; %2: the reason).
inline constexpr char kRuleRefused[] = "第 %1 条规则无效: %2";
inline constexpr char kRuleBadRegex[] = "正则表达式错误: %1";
inline constexpr char kRuleBadHex[] = "16进制格式错误";
inline constexpr char kRuleEmptyMatch[] = "匹配内容为空";
inline constexpr char kRuleTooLong[] = "内容太长 (最多 %1 字节)";
inline constexpr char kRuleBadDelay[] = "延时须为 0 到 60000 毫秒";
// The log line of a reply a rule made (%1: the rule's number).
inline constexpr char kRuleReplied[] = " 规则 %1 应答";

// Settings that cannot frame.
inline constexpr char kFrameBadMax[] = "最大帧长须为 1 到 16777216 字节";
inline constexpr char kFrameBadDelimiter[] = "分隔符不能为空, 且须短于最大帧长";
inline constexpr char kFrameBadFixed[] = "固定长度须为 1 到最大帧长";
inline constexpr char kFrameBadWidth[] = "长度字段宽度须为 1, 2 或 4 字节";
inline constexpr char kFrameBadOffset[] = "长度字段须在最大帧长之内";
inline constexpr char kFrameBadAdjust[] = "长度调整值超出范围";
inline constexpr char kFrameBadGap[] = "空闲间隔须为 1 到 60000 毫秒";
inline constexpr char kFrameBadWait[] = "等待时间须为 0 到 3600000 毫秒";

}  // namespace str
