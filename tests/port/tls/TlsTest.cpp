/*
 * Exercises the TLS layer: a Base64 SHA-1 digest, random bytes, the source of the trust store, and
 * certificate checks over loopback connections. The fixture points SSL_CERT_FILE at the test CA
 * and reloads the shared store, so handshakes inside its tests trust that CA. A helper connects,
 * steps a client session until it succeeds, fails or runs out of time, and hands back the verify
 * result beside the return code.
 */
#include "port/tls/Tls.h"
#include "port/net/Socket.h"
#include "port/sys/Clock.h"
#include "tests/net/LoopbackServer.h"
#include "tests/net/TestPki.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace port;

namespace
{
// Connects a verified session to the loopback server under `host`; returns the handshake result.
int handshakeWith(uint16_t serverPort, const std::string& host, long* verify)
{
    std::vector<net::Address> list;
    EXPECT_EQ(net::resolveStream("127.0.0.1", std::to_string(serverPort).c_str(), list), 0);
    net::SocketHandle s = net::openStream(list.at(0));
    EXPECT_EQ(net::connectBounded(s, list[0], sys::monotonicNs() + 2'000'000'000, nullptr), 0);
    std::unique_ptr<tls::ClientSession> session = tls::ClientSession::create();
    EXPECT_TRUE(session && session->bind(s, host));
    int rc = 0;
    // A step result of 0 means unfinished, so running past these five seconds returns 0, which
    // callers count as a failure because only 1 is success.
    int64_t end = sys::monotonicNs() + 5'000'000'000;
    while ((rc = session->handshakeStep(nullptr)) == 0 && sys::monotonicNs() < end)
        net::waitSocket(s, net::kReadable, 10);
    *verify = session->verifyResult();
    tls::clearErrors();
    net::closeSocket(s);
    return rc;
}

struct TlsTrust : ::testing::Test
{
    testpki::Pki pki;
    LsTest::ScopedEnv env;
    void SetUp() override
    {
        env.Set("SSL_CERT_FILE", pki.caFile);
        tls::reloadTrustStoreForTest();
    }
    void TearDown() override
    {
        // The variable goes back first because the reload reads it; in the other order the test CA
        // would stay loaded for later tests.
        env.Restore();
        tls::reloadTrustStoreForTest();
    }
};
} // namespace

TEST(Tls, Sha1Base64MatchesKnownAnswer)
{
    // The handshake example of the WebSocket protocol: key plus the fixed GUID.
    std::string text = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    EXPECT_EQ(tls::sha1Base64(text.data(), text.size()), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Tls, RandomBytesDiffer)
{
    uint8_t a[16], b[16];
    ASSERT_TRUE(tls::randomBytes(a, sizeof(a)));
    ASSERT_TRUE(tls::randomBytes(b, sizeof(b)));
    // Two honest 16-byte draws are equal by chance once in 2^128.
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

TEST_F(TlsTrust, BundleComesFromSslCertFile)
{
    EXPECT_EQ(tls::trustStorePath(), pki.caFile);
    EXPECT_TRUE(tls::trustStoreReady());
    env.Set("SSL_CERT_FILE", (pki.dir / "missing.pem").string());
    EXPECT_TRUE(tls::trustStoreReady()); // read once: the loaded store stays
    tls::reloadTrustStoreForTest();
    EXPECT_FALSE(tls::trustStoreReady());
}

TEST_F(TlsTrust, VerifiesChainAndHostName)
{
    SSL_CTX* good = loopback::serverContext(pki.certFile, pki.keyFile);
    SSL_CTX* rogue = loopback::serverContext(pki.rogueCertFile, pki.rogueKeyFile);
    struct Case
    {
        const char* what;
        SSL_CTX* ctx;
        const char* host;
        bool ok;
    } cases[] = {
        {"trusted chain, matching name", good, "localhost", true},
        {"trusted chain, other name", good, "example.invalid", false},
        {"trusted chain, address not in the certificate", good, "127.0.0.1", false},
        {"self-signed", rogue, "localhost", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        loopback::Server server([](loopback::Peer&) {}, c.ctx);
        long verify = -1;
        int rc = handshakeWith(server.port, c.host, &verify);
        // With "example.invalid" the chain is good, yet both checks must fail: a wrong name ends
        // the handshake itself and is not left to the caller.
        EXPECT_EQ(rc == 1, c.ok);
        EXPECT_EQ(verify == 0, c.ok) << tls::ClientSession::verifyText(verify);
    }
    SSL_CTX_free(good);
    SSL_CTX_free(rogue);
}
