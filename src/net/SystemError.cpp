#include "net/SystemError.h"

#include <cerrno>
#include <cstring>
#include <locale.h>
#include <string.h>

namespace {

// The errors the program meets on files, sockets and adapters, worded as glibc's zh_CN
// translation words them, for machines without that locale.
struct Entry {
    int errnum;
    const char *text;
};

constexpr Entry kTable[] = {
    {EPERM, "不允许的操作"},
    {ENOENT, "没有那个文件或目录"},
    {EINTR, "被中断的系统调用"},
    {EIO, "输入/输出错误"},
    {ENXIO, "没有那个设备或地址"},
    {EBADF, "错误的文件描述符"},
    {EAGAIN, "资源暂时不可用"},
    {ENOMEM, "无法分配内存"},
    {EACCES, "权限不够"},
    {EBUSY, "设备或资源忙"},
    {EEXIST, "文件已存在"},
    {EXDEV, "无效的跨设备链接"},
    {ENODEV, "没有那个设备"},
    {ENOTDIR, "不是目录"},
    {EISDIR, "是一个目录"},
    {EINVAL, "无效的参数"},
    {ENFILE, "系统中打开的文件过多"},
    {EMFILE, "打开的文件过多"},
    {ETXTBSY, "文本文件忙"},
    {EFBIG, "文件过大"},
    {ENOSPC, "设备上没有空间"},
    {EROFS, "只读文件系统"},
    {EPIPE, "断开的管道"},
    {ENAMETOOLONG, "文件名过长"},
    {ENOSYS, "函数未实现"},
    {ELOOP, "符号连接的层数过多"},
    {EMSGSIZE, "消息过长"},
    {EPROTONOSUPPORT, "不支持的协议"},
    {EOPNOTSUPP, "不支持的操作"},
    {EAFNOSUPPORT, "协议不支持的地址族"},
    {EADDRINUSE, "地址已在使用"},
    {EADDRNOTAVAIL, "无法指定被请求的地址"},
    {ENETDOWN, "网络已关闭"},
    {ENETUNREACH, "网络不可达"},
    {ECONNABORTED, "由软件导致的连接断开"},
    {ECONNRESET, "连接被对方重设"},
    {ENOBUFS, "没有可用的缓冲区空间"},
    {ENOTCONN, "传输端点尚未连接"},
    {ETIMEDOUT, "连接超时"},
    {ECONNREFUSED, "拒绝连接"},
    {EHOSTDOWN, "主机关闭"},
    {EHOSTUNREACH, "没有到主机的路由"},
    {EDQUOT, "超出磁盘限额"},
};

// Made once and kept for the life of the process: strerror_l only reads them.
locale_t ChineseLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "zh_CN.UTF-8", locale_t(nullptr));
    return locale;
}

locale_t PlainLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// glibc's message in the Chinese locale, or empty when it would be English: the locale is not
// installed, its translations are missing, or LANGUAGE asks gettext for another language first.
std::string GlibcChineseText(int errnum)
{
    const locale_t chinese = ChineseLocale();
    const locale_t plain = PlainLocale();
    if (!chinese || !plain)
        return {};
    const std::string text = ::strerror_l(errnum, chinese);
    if (text.empty() || text == ::strerror_l(errnum, plain))
        return {};
    return text;
}

}  // namespace

std::string SystemErrorTableText(int errnum)
{
    for (const Entry &entry : kTable)
        if (entry.errnum == errnum)
            return entry.text;
    return {};
}

std::string SystemErrorText(int errnum)
{
    if (std::string text = GlibcChineseText(errnum); !text.empty())
        return text;
    if (std::string text = SystemErrorTableText(errnum); !text.empty())
        return text;
    return "未知的错误 " + std::to_string(errnum);
}
