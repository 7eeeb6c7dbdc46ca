#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/lib_ssl/copenssl_state.h"
#include "hivemesh/transport/net/cvrax.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/cp_timer_manager.h"
#include "hivemesh/transport/platform/plf_notify_window.h"
#include "hivemesh/transport/platform/plf_socket.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "port/socket.h"
#include "tests/transport/qos_test_support.h"

#include <future>
#include <gmock/gmock.h>
#include <memory>
#include <openssl/ssl.h>

namespace {

using qos_test::RecordingContext;
using qos_test::WaitForStep;

// A listening record on 127.0.0.1 and its address.
struct ListeningRecord {
    ListeningRecord() {
        plf_Socket_Create(&record, PLF_SOCKET_TCP);
        plf_Socket_Bind(record, cpAddress{port::loopbackAddress(), 0});
        plf_Socket_Listen(record);
        port::Ipv4Endpoint bound;
        port::socketLocalName(record->hSocket, bound);
        address = cpAddress{bound.address, bound.port};
    }
    ~ListeningRecord() { plf_Socket_Close(record); }

    plfSocket* record = nullptr;
    cpAddress address;
};

// The network root is made on a library thread (under the library mutex, as the library thread does) and
// destroyed on the test thread once that thread's loop has ended, as the library's stop does. In between,
// a connection in the socket manager's table gets its notifications through the hidden window and its
// per-second tick through the thread timer. Two rounds: the second start must find nothing left over.
TEST(QoSNetworkRootTest, StartsAndStopsTwiceAndLeavesNoGlobalsBehind) {
    plf_RegisterTransportClasses();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tzSmartPtr mutex;
        ASSERT_TRUE(mutex.CreateInstance(CLSID_cpCMutex));
        std::unique_ptr<CVrax> root;
        std::promise<void> started;
        test_support::LoopThread libraryThread([&] {
            {
                const cpCMutexGuard lock(mutex);
                root = std::make_unique<CVrax>(mutex);
            }
            started.set_value();
        });
        ASSERT_EQ(started.get_future().wait_for(test_support::kEventWait), std::future_status::ready);
        test_support::Log<std::string> steps;
        const tzSmartPtr context(new RecordingContext("c", steps));
        ListeningRecord listener;
        ASSERT_NE(g_pQoS, nullptr);
        ASSERT_NE(g_pTimerManager, nullptr);
        EXPECT_EQ(plf_GetNotifyWindowCount(), 1u);
        EXPECT_EQ(g_pQoS->m_spMutex, mutex);

        plfSocket* record = g_pQoS->Attach(context.As<RecordingContext>(), nullptr);
        ASSERT_NE(record, nullptr);
        // Like a real connection it reads what arrives; only then can the peer's close be reported.
        context.As<RecordingContext>()->onStep = [record](const std::string& step) {
            char buffer[64];
            std::uint32_t received = 0;
            while (step == "read" && !tzFailed(plf_Socket_Recv(record, buffer, sizeof buffer, &received))) {
            }
        };
        EXPECT_TRUE(tzIsSameFailure(plf_Socket_Connect(record, listener.address), PLF_E_WOULDBLOCK));
        EXPECT_TRUE(WaitForStep(steps, "c:connect"));
        EXPECT_TRUE(WaitForStep(steps, "c:write"));
        plfSocket* peer = nullptr;
        plf_Socket_Alloc(&peer);
        cpAddress from;
        ASSERT_FALSE(tzFailed(plf_Socket_Accept(listener.record, &from, peer)));
        std::uint32_t sent = 0;
        plf_Socket_Send(peer, "hello", 5, &sent);
        EXPECT_TRUE(WaitForStep(steps, "c:read"));
        EXPECT_TRUE(WaitForStep(steps, "c:tick"));
        plf_Socket_Close(peer); // a reset
        EXPECT_TRUE(WaitForStep(steps, "c:peer-close"));
        g_pQoS->Detach(record);

        libraryThread.stop();
        root.reset();
        plf_SSL_Cleanup();
        EXPECT_EQ(g_pQoS, nullptr);
        EXPECT_EQ(g_pTimerManager, nullptr);
        EXPECT_EQ(plf_GetNotifyWindowCount(), 0u);
    }
}

// OpenSSL is started again with every library start; the clean-up at the end of one start frees what the
// glue made but leaves OpenSSL usable for the next.
TEST(QoSTlsStartupTest, CleanupFreesTheBioMethodAndAStartAfterItWorks) {
    ASSERT_TRUE(plf_SSL_Initialize());
    ASSERT_NE(plf_SSL_GetProcessState().bioMethod, nullptr);
    EXPECT_TRUE(plf_SSL_Cleanup());
    EXPECT_EQ(plf_SSL_GetProcessState().bioMethod, nullptr);
    EXPECT_TRUE(plf_SSL_GetProcessState().certificates.empty());

    ASSERT_TRUE(plf_SSL_Initialize());
    ASSERT_NE(plf_SSL_GetProcessState().bioMethod, nullptr);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    EXPECT_NE(context, nullptr);
    SSL_CTX_free(context);
    plf_SSL_Cleanup();
}

TEST(QoSTlsStartupTest, BioControlAnswersOnlyTheCommandsItKnows) {
    ASSERT_TRUE(plf_SSL_Initialize());
    BIO* bio = BIO_new(plf_SSL_GetProcessState().bioMethod);
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_GET_CLOSE, 0, nullptr), 1); // set at creation
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_SET_CLOSE, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_GET_CLOSE, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_DUP, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr), 0);
    BIO_free(bio);
    plf_SSL_Cleanup();
}

} // namespace
