/*
 * Issues P-256 certificates with OpenSSL that last about a day and hands them over as a PEM file
 * or a server context. A CA is made first with a null issuer, then passed as the issuer of the
 * server certificate, which takes its name and is signed with its key. The caller owns the keys,
 * certificates and contexts; nothing here frees them.
 */
#pragma once
// Certificates made at test time: a CA, a server certificate it signs, and a self-signed one, all for
// 127.0.0.1 and localhost. Server contexts come ready for LoopbackHttpServer.
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>

namespace testcerts
{

inline void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

struct KeyAndCert
{
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

// Signs with issuerKey; a null issuer makes the certificate self-signed.
inline KeyAndCert makeCertificate(const char* commonName, bool isCa, const KeyAndCert* issuer, long serial,
                                  const char* altNames = "DNS:localhost,IP:127.0.0.1")
{
    KeyAndCert out;
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    // Counted from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600L * 24);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // A self-signed certificate copies its own subject as issuer, so the name must be filled in
    // before this.
    X509* issuerCert = issuer ? issuer->cert : out.cert;
    X509_set_issuer_name(out.cert, X509_get_subject_name(issuerCert));
    if (isCa)
    {
        addExtension(out.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(out.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        addExtension(out.cert, issuerCert, NID_basic_constraints, "CA:FALSE");
        addExtension(out.cert, issuerCert, NID_subject_alt_name, altNames);
    }
    // Stays last, since the signature covers everything set above.
    X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
    return out;
}

inline bool writePem(X509* cert, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = PEM_write_X509(f, cert) == 1;
    // fclose comes first so that it runs even after a failed write, and its flush error counts
    // too.
    return fclose(f) == 0 && ok;
}

inline SSL_CTX* serverContext(const KeyAndCert& kc)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, kc.cert);
    SSL_CTX_use_PrivateKey(ctx, kc.key);
    return ctx;
}

} // namespace testcerts
