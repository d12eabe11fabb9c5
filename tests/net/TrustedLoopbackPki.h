#pragma once
// A test CA trusted through SSL_CERT_FILE before anything reads the trust store, and a server
// certificate for 127.0.0.1, for tests whose relay speaks TLS on loopback.
#include "services/HTTPRequestStringGrabber.h"
#include "tests/net/TestPki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testpki
{

struct TrustedLoopbackPki : ::testing::Environment
{
    std::filesystem::path dir;
    std::string caFile, certFile, keyFile;
    // Made once per process: the HTTP client keeps the authority it read first, so a repeated run of
    // the program's cases must find the same files.
    void SetUp() override
    {
        if (!dir.empty()) return;
        char tmpl[] = "/tmp/relay-pki-XXXXXX";
        dir = mkdtemp(tmpl);
        EVP_PKEY* caKey = newKey();
        X509* ca = makeCert(caKey, "Relay Test CA", nullptr, nullptr, true, nullptr, 1);
        EVP_PKEY* key = newKey();
        X509* cert = makeCert(key, "127.0.0.1", ca, caKey, false, "IP:127.0.0.1", 2);
        caFile = (dir / "ca.pem").string();
        certFile = (dir / "server.pem").string();
        keyFile = (dir / "server.key").string();
        writeCert(caFile, ca);
        writeCert(certFile, cert);
        writeKey(keyFile, key);
        X509_free(ca);
        X509_free(cert);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(key);
        setenv("SSL_CERT_FILE", caFile.c_str(), 1);
        HTTPRequestStringGrabber::init();
    }
    ~TrustedLoopbackPki() override
    {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

} // namespace testpki
