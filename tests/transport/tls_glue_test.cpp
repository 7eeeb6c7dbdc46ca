#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/lib_ssl/copenssl_connection.h"
#include "hivemesh/transport/lib_ssl/copenssl_state.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_memory_server.h"

#include <gmock/gmock.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <utility>

namespace {

using test_support::ServerCertificateOptions;
using test_support::TestCertificateAuthority;
using test_support::TlsMemoryServer;

// One connection of the glue with callbacks that keep what it makes.
class GlueClient {
public:
    explicit GlueClient(const char* hostName) {
        const plfSSLCallbacks callbacks{this, &GlueClient::OnSend, &GlueClient::OnHandshake,
                                        &GlueClient::OnPlaintext};
        const cpAddress peer{0x0100007F, 443};
        created = plf_SSL_Create(&connection, &callbacks, &peer, hostName);
    }
    ~GlueClient() { plf_SSL_Destroy(connection); }
    GlueClient(const GlueClient&) = delete;
    GlueClient& operator=(const GlueClient&) = delete;

    // Hands the server's bytes over as the layer does: the call is repeated while it consumes some.
    tzResult Receive(const std::string& bytes) {
        pending += bytes;
        tzResult result = PLF_S_OK;
        while (!pending.empty()) {
            std::uint32_t consumed = 0;
            const auto* data = reinterpret_cast<const std::uint8_t*>(pending.data());
            const auto length = static_cast<std::uint32_t>(pending.size());
            result = handshakes == 0 ? plf_SSL_OnReceiveHandShake(connection, data, length, &consumed)
                                     : plf_SSL_OnReceiveData(connection, data, length, &consumed);
            pending.erase(0, consumed);
            if (tzFailed(result) || consumed == 0) {
                break;
            }
        }
        return result;
    }

    std::uint32_t Status() {
        std::uint32_t status = 99;
        plf_SSL_GetStatus(connection, &status);
        return status;
    }

    tzResult created = PLF_E_FAIL;
    plfSSLConnection* connection = nullptr;
    std::string sent;      // encrypted bytes for the server
    std::string plaintext; // decrypted bytes
    std::string pending;   // received bytes not consumed yet
    int handshakes = 0;

private:
    static void OnSend(const std::uint8_t* data, std::uint32_t length, void* self) {
        static_cast<GlueClient*>(self)->sent.append(reinterpret_cast<const char*>(data), length);
    }
    static void OnHandshake(void* self) { ++static_cast<GlueClient*>(self)->handshakes; }
    static void OnPlaintext(const std::uint8_t* data, std::uint32_t length, void* self) {
        static_cast<GlueClient*>(self)->plaintext.append(reinterpret_cast<const char*>(data), length);
    }
};

// Moves bytes both ways until neither side has more to say or the client failed; the client's last result.
tzResult Converse(GlueClient& client, TlsMemoryServer& server) {
    tzResult result = plf_SSL_OnConnect(client.connection);
    for (int round = 0; round < 10 && tzSucceeded(result); ++round) {
        const std::string toServer = std::exchange(client.sent, {});
        const std::string toClient = server.Feed(toServer);
        if (toServer.empty() && toClient.empty()) {
            break;
        }
        result = client.Receive(toClient);
    }
    return result;
}

// A TLS 1.0 ServerHello from a server that does not look at the versions the client offers.
std::string OldServerHello() {
    return std::string("\x16\x03\x01\x00\x2a\x02\x00\x00\x26\x03\x01", 11) + std::string(32, '\x5a') +
           std::string("\x00\xc0\x13\x00", 4);
}

class TlsGlueTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plf_SSL_Initialize());
        ASSERT_EQ(plf_SSL_AddCertificate("test root", root_.certificatePem().c_str()), PLF_S_OK);
    }
    void TearDown() override { plf_SSL_Cleanup(); }

    TlsMemoryServer::Options ServerOf(TestCertificateAuthority& authority,
                                      const ServerCertificateOptions& certificate = {}) {
        return TlsMemoryServer::Options{authority.IssueServerCertificate(certificate)};
    }

    TestCertificateAuthority root_{"Hivemesh Test Root"};
};

// The server is verified against the named root, by DNS name or by IP address, and data then flow both
// ways. A name goes out as SNI; an IP literal does not.
TEST_F(TlsGlueTest, VerifiedHandshakeAndRoundTrip) {
    const struct {
        const char* host;
        std::optional<std::string> serverName;
    } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        TlsMemoryServer server(ServerOf(root_));
        GlueClient client(c.host);
        ASSERT_EQ(client.created, PLF_S_OK);
        ASSERT_EQ(Converse(client, server), PLF_S_OK);
        EXPECT_EQ(client.handshakes, 1);
        EXPECT_EQ(client.Status(), PLF_SSL_STATUS_NONE);
        EXPECT_EQ(server.serverName(), c.serverName);

        const std::string request = "GET / HTTP/1.1\r\n\r\n";
        ASSERT_EQ(plf_SSL_Send(client.connection, reinterpret_cast<const std::uint8_t*>(request.data()),
                               static_cast<std::uint32_t>(request.size())),
                  PLF_S_OK);
        server.Feed(std::exchange(client.sent, {}));
        EXPECT_EQ(server.received(), request);
        ASSERT_EQ(client.Receive(server.Send("answer")), PLF_S_OK);
        EXPECT_EQ(client.plaintext, "answer");
        EXPECT_EQ(plf_SSL_IsSessionReused(client.connection), PLF_E_FAIL);
    }
}

// The system's trust store is loaded once per library start: the first connection makes the store (the
// system's certificates and the named ones) and every later one shares it; a certificate named after that
// joins it, and the next start loads it again.
TEST_F(TlsGlueTest, ConnectionsOfALibraryStartShareOneTrustStore) {
    EXPECT_EQ(plf_SSL_GetProcessState().trustStore, nullptr);
    GlueClient first("localhost");
    GlueClient second("127.0.0.1");
    ASSERT_EQ(first.created, PLF_S_OK);
    ASSERT_EQ(second.created, PLF_S_OK);
    X509_STORE* store = plf_SSL_GetProcessState().trustStore.get();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(SSL_CTX_get_cert_store(first.connection->ctx), store);
    EXPECT_EQ(SSL_CTX_get_cert_store(second.connection->ctx), store);

    TestCertificateAuthority later("Hivemesh Later Root");
    ASSERT_EQ(plf_SSL_AddCertificate("later root", later.certificatePem().c_str()), PLF_S_OK);
    TlsMemoryServer server(ServerOf(later));
    GlueClient third("localhost");
    ASSERT_EQ(Converse(third, server), PLF_S_OK);
    EXPECT_EQ(third.handshakes, 1);
    EXPECT_EQ(SSL_CTX_get_cert_store(third.connection->ctx), store);

    plf_SSL_Cleanup();
    EXPECT_EQ(plf_SSL_GetProcessState().trustStore, nullptr);
    ASSERT_TRUE(plf_SSL_Initialize());
    GlueClient afterRestart("localhost");
    ASSERT_EQ(afterRestart.created, PLF_S_OK);
    EXPECT_NE(plf_SSL_GetProcessState().trustStore, nullptr);
}

// Each refusal fails the handshake with the status that says why, and no byte of data comes through.
TEST_F(TlsGlueTest, RefusedServersFailWithTheirStatus) {
    TestCertificateAuthority unknownRoot("Unknown Root");
    const ServerCertificateOptions expired{.validFrom = -std::chrono::hours(48),
                                           .validUntil = -std::chrono::hours(24)};
    const struct {
        const char* name;
        TlsMemoryServer::Options server;
        const char* host;
    } cases[] = {
        {"another host's certificate", ServerOf(root_), "files.example"},
        {"another address's certificate", ServerOf(root_), "127.0.0.2"},
        {"an unknown root", ServerOf(unknownRoot), "localhost"},
        {"an expired certificate", ServerOf(root_, expired), "localhost"},
        // OpenSSL refuses a client whose versions it does not share: the server sends the alert.
        {"a TLS 1.0 server", {root_.IssueServerCertificate(), TLS1_VERSION, TLS1_VERSION}, "localhost"},
        // TLS 1.1 is offered, but OpenSSL 3.0's default security level lets no handshake of it complete.
        {"a TLS 1.1 server", {root_.IssueServerCertificate(), TLS1_1_VERSION, TLS1_1_VERSION}, "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsMemoryServer server(c.server);
        GlueClient client(c.host);
        ASSERT_EQ(client.created, PLF_S_OK);
        EXPECT_EQ(Converse(client, server), PLF_E_FAIL);
        EXPECT_EQ(client.Status(), PLF_SSL_STATUS_PROTOCOL_ERROR);
        EXPECT_EQ(client.handshakes, 0);
        EXPECT_FALSE(server.HandshakeDone());
    }
}

// A server that answers with a protocol the client refuses gets the protocol_version alert, and the
// status says so: the refusal reported after the alert does not overwrite it.
TEST_F(TlsGlueTest, ProtocolVersionRefusalKeepsItsStatus) {
    GlueClient client("localhost");
    ASSERT_EQ(plf_SSL_OnConnect(client.connection), PLF_S_OK);
    client.sent.clear();
    EXPECT_EQ(client.Receive(OldServerHello()), PLF_E_FAIL);
    EXPECT_EQ(client.Status(), PLF_SSL_STATUS_PROTOCOL_VERSION);
    EXPECT_EQ(client.sent, std::string("\x15\x03\x03\x00\x02\x02\x46", 7)); // fatal protocol_version
    EXPECT_EQ(client.connection->lastError, static_cast<std::uint32_t>(SSL_ERROR_SSL));
}

// An error left on the thread's queue by someone else does not fail a healthy handshake or record.
TEST_F(TlsGlueTest, StaleErrorsDoNotFailAHealthyConnection) {
    TlsMemoryServer server(ServerOf(root_));
    GlueClient client("localhost");
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    ASSERT_EQ(plf_SSL_OnConnect(client.connection), PLF_S_OK);
    const std::string flight = server.Feed(std::exchange(client.sent, {}));
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    ASSERT_EQ(client.Receive(flight), PLF_S_OK);
    client.Receive(server.Feed(std::exchange(client.sent, {})));
    ASSERT_EQ(client.handshakes, 1);
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    EXPECT_EQ(client.Receive(server.Send("still fine")), PLF_S_OK);
    EXPECT_EQ(client.plaintext, "still fine");
    ERR_clear_error();
}

// Nothing is made for an empty or missing host name, without callbacks, or before the library started.
TEST_F(TlsGlueTest, CreateRefusesWhatCannotBeVerified) {
    for (const char* host : {"", static_cast<const char*>(nullptr)}) {
        GlueClient client(host);
        EXPECT_EQ(client.created, PLF_E_FAIL);
        EXPECT_EQ(client.connection, nullptr);
    }
    plfSSLConnection* connection = nullptr;
    const plfSSLCallbacks none{};
    const cpAddress peer{};
    EXPECT_EQ(plf_SSL_Create(&connection, &none, &peer, "localhost"), PLF_E_FAIL);
    plf_SSL_Cleanup();
    GlueClient beforeStart("localhost");
    EXPECT_EQ(beforeStart.created, PLF_E_FAIL);
    EXPECT_EQ(plf_SSL_OnConnect(nullptr), PLF_E_FAIL);
    EXPECT_EQ(plf_SSL_Send(nullptr, nullptr, 0), PLF_E_FAIL);
}

TEST_F(TlsGlueTest, NamedCertificates) {
    GlueClient client("localhost");
    EXPECT_EQ(plf_SSL_AddCertificate(nullptr, root_.certificatePem().c_str()), PLF_E_FAIL);
    EXPECT_EQ(plf_SSL_AddCertificate("no text", nullptr), PLF_E_FAIL);
    EXPECT_EQ(plf_SSL_AddCertificate("not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n"), PLF_E_FAIL);
    EXPECT_EQ(ERR_peek_error(), 0u);
    const std::string longName(300, 'n');
    EXPECT_EQ(plf_SSL_AddCertificate(longName.c_str(), root_.certificatePem().c_str()), PLF_S_OK);
    EXPECT_EQ(plf_SSL_GetProcessState().certificates.size(), 2u);

    EXPECT_EQ(plf_SSL_FindCertificate(client.connection, "test root"), PLF_S_OK);
    EXPECT_EQ(plf_SSL_FindCertificate(client.connection, longName.c_str()), PLF_S_OK);
    EXPECT_EQ(plf_SSL_FindCertificate(client.connection, "test"), PLF_E_FAIL);
    EXPECT_EQ(plf_SSL_FindCertificate(nullptr, "test root"), PLF_E_FAIL);
}

// The memory BIO: bytes written go to the send callback, reads take from the input window and ask for a
// retry once it is spent, and only the listed control commands answer.
TEST_F(TlsGlueTest, BioMethodCallbacks) {
    GlueClient client("localhost");
    BIO* bio = BIO_new(plf_SSL_GetProcessState().bioMethod);
    ASSERT_NE(bio, nullptr);
    BIO_set_callback_arg(bio, reinterpret_cast<char*>(client.connection));

    EXPECT_EQ(BIO_write(bio, "abc", 3), 3);
    EXPECT_EQ(BIO_puts(bio, "de"), 2);
    EXPECT_EQ(client.sent, "abcde");

    const std::string input = "12345";
    client.connection->input = reinterpret_cast<const std::uint8_t*>(input.data());
    client.connection->inputLength = 5;
    char buffer[4];
    EXPECT_EQ(BIO_read(bio, buffer, 4), 4);
    EXPECT_EQ(BIO_read(bio, buffer, 4), 1);
    EXPECT_EQ(buffer[0], '5');
    EXPECT_EQ(client.connection->inputTaken, 5u);
    EXPECT_LE(BIO_read(bio, buffer, 4), 0);
    EXPECT_TRUE(BIO_should_retry(bio));
    client.connection->input = nullptr;
    client.connection->inputLength = client.connection->inputTaken = 0;

    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr), 0);
    EXPECT_EQ(BIO_get_close(bio), 1);
    EXPECT_EQ(BIO_set_close(bio, 0), 1);
    EXPECT_EQ(BIO_get_close(bio), 0);
    BIO_free(bio);
}

} // namespace
