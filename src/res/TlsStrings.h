// The texts of TLS connections: boxes and log lines about certificates, key files and
// handshakes. UTF-8, Qt-free. "%1", "%2", ... stand for the values given with each, in order.
#pragma once

namespace str::tls {

// The item the client page's protocol box gets after its own two.
inline constexpr char kProtocolItem[] = "TLS";

// The TCP server page's context menu entry, and the mark beside its port while TLS is on.
inline constexpr char kServerMenu[] = "TLS 加密侦听";
inline constexpr char kMark[] = "TLS";
// The client page's context menu entry and its small dialog.
inline constexpr char kClientMenu[] = "TLS 设置...";
inline constexpr char kDialogCaption[] = "TLS 设置";
inline constexpr char kVerifyPeer[] = "校验服务器证书 (系统 CA 证书库与主机名)";
inline constexpr char kAlpnLabel[] = "ALPN (逗号分隔, 如 h2,http/1.1):";
inline constexpr char kCancel[] = "取消";

// The client's connected line for a TLS connection, as the TCP one says TCP.
inline constexpr char kConnectedByTls[] = "连接方式为TLS!";

// Which file a certificate error is about.
inline constexpr char kCertFile[] = "证书文件";
inline constexpr char kKeyFile[] = "私钥文件";
// %1 the kind of file, %2 its path, %3 why (the system's or OpenSSL's reason).
inline constexpr char kFileMissing[] = "%1 %2 不存在";
inline constexpr char kFileUnreadable[] = "%1 %2 无法读取: %3";
inline constexpr char kFileNotPem[] = "%1 %2 不是 PEM 格式: %3";
inline constexpr char kFileUnusable[] = "%1 %2 无法使用: %3";
// %1 the key file, %2 the certificate file, %3 OpenSSL's reason.
inline constexpr char kKeyMismatch[] = "私钥文件 %1 与证书文件 %2 不匹配: %3";
inline constexpr char kCaUnusable[] = "CA 证书 %1 无法使用: %2";
inline constexpr char kContextFailed[] = "TLS 初始化失败: %1";
// %1 the file, %2 why.
inline constexpr char kWriteFailed[] = "无法写入 %1: %2";
inline constexpr char kGenerateFailed[] = "生成自签名证书失败: %1";
// %1 the certificate, %2 the key, %3 the certificate's SHA-256 fingerprint.
inline constexpr char kSelfSigned[] = "已生成自签名证书 %1, 私钥 %2 (仅本用户可读), SHA-256 指纹 %3";

// Why a handshake failed; %1 of the first is one of the others or OpenSSL's own reason.
inline constexpr char kHandshakeFailed[] = "TLS 握手失败: %1";
inline constexpr char kExpired[] = "证书已过期";
inline constexpr char kNotYetValid[] = "证书尚未生效";
inline constexpr char kUnknownIssuer[] = "证书颁发者未知 (不受信任的证书)";
// %1 the host as typed.
inline constexpr char kWrongName[] = "证书名称与主机 %1 不符";
// %1 OpenSSL's text of the check's result.
inline constexpr char kVerifyFailed[] = "证书校验失败: %1";
// %1 the bound in seconds.
inline constexpr char kHandshakeTimeout[] = "握手超时 (%1 秒)";
inline constexpr char kClosedInHandshake[] = "对方在握手中关闭了连接";
// %1 the system's reason.
inline constexpr char kSystemFailure[] = "连接出错: %1";

// The handshake's facts, one line per connection. %1 version, %2 cipher, %3 ALPN, %4 the peer's
// certificate (kPeerCert or kNoPeerCert).
inline constexpr char kEstablished[] = "TLS 连接建立: %1, %2, ALPN %3, %4";
inline constexpr char kNoAlpn[] = "无";
// %1 subject, %2 issuer, %3 not before, %4 not after, %5 SHA-256 fingerprint.
inline constexpr char kPeerCert[] = "对方证书 主题 %1, 颁发者 %2, 有效期 %3 至 %4, SHA-256 %5";
inline constexpr char kNoPeerCert[] = "对方未出示证书";
inline constexpr char kNotVerified[] = " (未校验)";

// Closing: a close that skipped TLS's own close (close_notify) may have cut the data short.
inline constexpr char kTruncated[] = "TLS 数据流被截断 (对方未发送 close_notify 即关闭)";

}  // namespace str::tls
