#include "net/TlsFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/LocalHostEntry.h"
#include "net/SystemError.h"
#include "net/Tls.h"
#include "net/WriteAll.h"
#include "res/TlsStrings.h"

std::string TlsSystemReason(int errnum)
{
    return SystemErrorText(errnum);
}

bool ReadPemFile(const std::string &path, const std::string &label, std::string &bytes, std::string &error)
{
    constexpr size_t kMaxBytes = size_t(1) << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = e == ENOENT ? TlsFormat(str::tls::kFileMissing, {label, path})
                            : TlsFormat(str::tls::kFileUnreadable, {label, path, TlsSystemReason(e)});
        return false;
    }
    bytes.clear();
    char buffer[16384];
    int e = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            e = errno;
            break;
        }
        if (n == 0)
            break;
        bytes.append(buffer, size_t(n));
        if (bytes.size() > kMaxBytes) {
            e = EFBIG;
            break;
        }
    }
    ::close(fd);
    if (e != 0) {
        error = TlsFormat(str::tls::kFileUnreadable, {label, path, TlsSystemReason(e)});
        return false;
    }
    return true;
}

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A character a certificate's name entry may take as it stands, so that no name can smuggle
// a separator into the extension text.
bool PlainHostName(const std::string &name)
{
    if (name.empty() || name.size() > 253)
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '*'))
            return false;
    return true;
}

bool PlainAddress(const std::string &address)
{
    if (address.empty() || address.size() > 45)
        return false;
    for (const char c : address)
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':'))
            return false;  // a scoped address (fe80::1%eth0) cannot be named in a certificate
    return true;
}

bool AddExtension(X509 *cert, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!extension)
        return false;
    const int ok = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    return ok == 1;
}

CertPtr MakeCertificate(const SelfSignedRequest &request, EVP_PKEY *key)
{
    CertPtr cert(X509_new(), X509_free);
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
        return CertPtr(nullptr, X509_free);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return CertPtr(nullptr, X509_free);
    serial[0] &= 0x7f;  // positive
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())))
        return CertPtr(nullptr, X509_free);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), request.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), request.notBeforeOffset + request.lifetime);
    X509_set_pubkey(cert.get(), key);

    std::vector<std::string> names;
    for (const std::string &n : request.names)
        if (PlainHostName(n))
            names.push_back(n);
    std::string san;
    for (const std::string &n : names)
        san += (san.empty() ? "DNS:" : ",DNS:") + n;
    for (const std::string &a : request.addresses)
        if (PlainAddress(a))
            san += (san.empty() ? "IP:" : ",IP:") + a;

    X509_NAME *name = X509_get_subject_name(cert.get());
    const std::string common = names.empty() ? std::string("Norvale") : names.front();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(common.c_str()), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Norvale"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
        !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
        (!san.empty() && !AddExtension(cert.get(), NID_subject_alt_name, san)))
        return CertPtr(nullptr, X509_free);
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return CertPtr(nullptr, X509_free);
    return cert;
}

std::string PemText(const std::function<int(BIO *)> &write)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get()) != 1)
        return {};
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(length));
}

// Writes beside the file and renames, so that a reader never finds half a key; the mode is set
// on the descriptor before any byte is in it.
bool WriteWhole(const std::string &path, const std::string &bytes, mode_t mode, std::string &error)
{
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    int e = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fchmod(fd, mode) != 0)
            e = errno;
        if (e == 0)
            e = WriteAll(fd, bytes);
        if (e == 0 && ::fsync(fd) != 0)
            e = errno;
        if (::close(fd) != 0 && e == 0)
            e = errno;
        if (e == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
            e = errno;
        if (e != 0)
            ::unlink(temporary.c_str());
    }
    if (e != 0)
        error = TlsFormat(str::tls::kWriteFailed, {path, TlsSystemReason(e)});
    return e == 0;
}

}  // namespace

SelfSignedRequest LocalHostRequest()
{
    SelfSignedRequest request;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0])
        request.names.push_back(host);
    request.names.push_back("localhost");
    const LocalHost &local = GetLocalHostEntry();
    request.addresses = local.addresses;
    request.addresses.insert(request.addresses.end(), local.ipv6.begin(), local.ipv6.end());
    for (const char *loopback : {"127.0.0.1", "::1"})
        if (std::find(request.addresses.begin(), request.addresses.end(), loopback) == request.addresses.end())
            request.addresses.push_back(loopback);
    return request;
}

bool WriteSelfSigned(const SelfSignedRequest &request, const std::string &certFile, const std::string &keyFile,
                     std::string &fingerprint, std::string &error)
{
    ERR_clear_error();
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CertPtr cert = key ? MakeCertificate(request, key.get()) : CertPtr(nullptr, X509_free);
    if (!cert) {
        error = TlsFormat(str::tls::kGenerateFailed, {OpenSslReason()});
        return false;
    }
    const std::string keyPem = PemText(
        [&](BIO *bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    const std::string certPem = PemText([&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); });
    if (keyPem.empty() || certPem.empty()) {
        error = TlsFormat(str::tls::kGenerateFailed, {OpenSslReason()});
        return false;
    }
    if (!WriteWhole(keyFile, keyPem, 0600, error) || !WriteWhole(certFile, certPem, 0644, error))
        return false;
    fingerprint = CertificateFingerprint(cert.get());
    return true;
}

bool EnsureSelfSigned(const std::string &directory, ServerCertificateFiles &files, std::string &error)
{
    files.certFile = directory + "/tls-server.crt";
    files.keyFile = directory + "/tls-server.key";
    files.made = false;
    files.fingerprint.clear();
    struct stat info {};
    if (::stat(files.certFile.c_str(), &info) == 0 && ::stat(files.keyFile.c_str(), &info) == 0)
        return true;  // made before (or put there by the user): loading it tells what is wrong with it
    files.made = WriteSelfSigned(LocalHostRequest(), files.certFile, files.keyFile, files.fingerprint, error);
    return files.made;
}

std::string FileFingerprint(const std::string &certFile)
{
    std::string pem, error;
    if (!ReadPemFile(certFile, {}, pem, error))
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    ERR_clear_error();
    return CertificateFingerprint(cert.get());
}
