// The texts of message framing, check bytes, escapes and replies by rule: the settings, the
// dialogs, the display's marks and the log lines. UTF-8, as in Strings.h.
#pragma once

namespace str {

inline constexpr char kChecksumNone[] = "无";

// Marks of a framed message, shown right after its peer on its display line.
inline constexpr char kMarkIncomplete[] = "[不完整]";
inline constexpr char kMarkCut[] = "[已截断]";
inline constexpr char kMarkBadLength[] = "[长度错误]";
inline constexpr char kMarkCheckBad[] = "[校验错误]";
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

// The display's menu and the message settings dialog.
inline constexpr char kMenuMessageSettings[] = "分包与校验设置...";
inline constexpr char kMenuReplyRules[] = "规则应答...";
inline constexpr char kEscapesSwitch[] = "转义字符";
inline constexpr char kRuleRepliesCount[] = "规则应答: %1";
inline constexpr char kMessageSettingsTitle[] = "分包与校验";
inline constexpr char kFrameModeLabel[] = "分包方式:";
inline constexpr char kFrameModePerRead[] = "每次读取为一包";
inline constexpr char kFrameModeDelimiter[] = "分隔符";
inline constexpr char kFrameModeFixed[] = "固定长度";
inline constexpr char kFrameModeLength[] = "长度字段";
inline constexpr char kFrameModeIdle[] = "空闲间隔";
inline constexpr char kDelimiterLabel[] = "分隔符(16进制):";
inline constexpr char kKeepDelimiter[] = "保留分隔符";
inline constexpr char kFixedLabel[] = "固定长度(字节):";
inline constexpr char kLengthOffsetLabel[] = "长度字段偏移:";
inline constexpr char kLengthWidthLabel[] = "长度字段宽度:";
inline constexpr char kLengthOrderLabel[] = "长度字段字节序:";
inline constexpr char kBigEndian[] = "高字节在前";
inline constexpr char kLittleEndian[] = "低字节在前";
inline constexpr char kLengthCountsLabel[] = "长度计算:";
inline constexpr char kLengthCountsPayload[] = "字段之后的字节";
inline constexpr char kLengthCountsFrame[] = "整帧";
inline constexpr char kLengthAdjustLabel[] = "长度调整:";
inline constexpr char kGapLabel[] = "空闲间隔(毫秒):";
inline constexpr char kWaitLabel[] = "不完整包等待(毫秒, 0为一直等):";
inline constexpr char kMaxFrameLabel[] = "最大帧长(字节):";
inline constexpr char kReceiveCheckLabel[] = "接收校验:";
inline constexpr char kSendCheckLabel[] = "发送附加校验:";
inline constexpr char kCheckOrderLabel[] = "校验字节序:";
inline constexpr char kCheckFromLabel[] = "校验起始偏移:";
inline constexpr char kCheckTrailerLabel[] = "校验之后的字节数:";
inline constexpr char kSettingsSaveFailed[] = "无法保存 %1: %2";

// The rules dialog.
inline constexpr char kMenuReplyRulesMain[] = "规则应答";
inline constexpr char kRulesTitle[] = "规则应答";
inline constexpr char kRulesPage[] = "页面:";
inline constexpr char kRulesNoReplyOtherwise[] = "无规则匹配时不回复 (否则按透明回复/数据回复)";
inline constexpr char kRulesAdd[] = "添加";
inline constexpr char kRulesRemove[] = "删除";
inline constexpr char kRulesUp[] = "上移";
inline constexpr char kRulesDown[] = "下移";
inline constexpr char kRulesSave[] = "保  存";
inline constexpr char kRulesClose[] = "关  闭";
inline constexpr char kRulesSaved[] = "规则已保存到 %1";
inline constexpr char kRulesTest[] = "测试报文:";
inline constexpr char kRulesTestHex[] = "16进制";
inline constexpr char kRulesTestNone[] = "无规则匹配";
inline constexpr char kRulesTestAnswer[] = "第 %1 条规则应答 (延时 %2 毫秒): %3";
inline constexpr char kRulesColumnMatch[] = "匹配方式";
inline constexpr char kRulesColumnOver[] = "匹配对象";
inline constexpr char kRulesColumnPattern[] = "匹配内容";
inline constexpr char kRulesColumnReplyHex[] = "应答格式";
inline constexpr char kRulesColumnReply[] = "应答内容";
inline constexpr char kRulesColumnChecksum[] = "附加校验";
inline constexpr char kRulesColumnOrder[] = "字节序";
inline constexpr char kRulesColumnFrom[] = "校验起始";
inline constexpr char kRulesColumnDelay[] = "延时(毫秒)";
inline constexpr char kMatchExact[] = "完全相同";
inline constexpr char kMatchPrefix[] = "开头相同";
inline constexpr char kMatchContains[] = "包含";
inline constexpr char kMatchRegex[] = "正则表达式";
inline constexpr char kOverText[] = "文本";
inline constexpr char kOverHex[] = "16进制";

}  // namespace str
