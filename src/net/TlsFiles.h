// The files of TLS: reading a certificate's or a key's PEM file with errors that say which file
// and why, and writing a self-signed certificate and its key (the key readable by its owner
// only). Any thread.
#pragma once

#include <string>
#include <vector>

// The reason of the newest error in this thread's OpenSSL queue, which is emptied; "unknown
// error" when there is none.
std::string OpenSslReason();
// A system error's text for the user.
std::string TlsSystemReason(int errnum);

// The whole of a PEM file (at most 1 MiB). False with `error` naming `label` ("证书文件") and the
// path, and saying whether it is missing or why it cannot be read.
bool ReadPemFile(const std::string &path, const std::string &label, std::string &bytes, std::string &error);

struct SelfSignedRequest {
    std::vector<std::string> names;      // host names; the first is the common name
    std::vector<std::string> addresses;  // numeric IPv4 and IPv6 addresses
    long notBeforeOffset = -3600;        // seconds from now (a little in the past, for skewed clocks)
    long lifetime = 825L * 86400;        // seconds from notBefore
};

// The local host as a certificate names it: its host name and "localhost", its addresses
// (those the pages offer to listen on) and the loopback ones.
SelfSignedRequest LocalHostRequest();

// Makes a key (P-256) and a certificate it signs for `request`, and writes both as PEM: the key
// with mode 0600, each file whole or not at all (written beside and renamed). `fingerprint`
// gets the certificate's SHA-256. False with `error` saying which file and why.
bool WriteSelfSigned(const SelfSignedRequest &request, const std::string &certFile, const std::string &keyFile,
                     std::string &fingerprint, std::string &error);

// The certificate a TLS server uses when the settings name none: tls-server.crt and
// tls-server.key in `directory`, made for the local host the first time (`made` says so).
struct ServerCertificateFiles {
    std::string certFile, keyFile;
    bool made = false;
    std::string fingerprint;  // of a certificate made now
};
bool EnsureSelfSigned(const std::string &directory, ServerCertificateFiles &files, std::string &error);
// The SHA-256 fingerprint of the first certificate in a PEM file, or "".
std::string FileFingerprint(const std::string &certFile);
