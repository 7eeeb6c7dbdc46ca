#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_address_cache.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/cp_qos_context.h"
#include "hivemesh/transport/platform/plf_notify_window.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/resolver.h"
#include "tests/support/file_bytes.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/recording_layer.h"
#include "tests/support/scripted_tcp_peer.h"
#include "tests/transport/qos_test_support.h"
#include "tests/transport/socket_record.h"

#include <arpa/inet.h>
#include <cstdio>
#include <deque>
#include <future>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qos_test::WaitForStep;
using socket_test::kLoopback;
using test_support::Log;
using test_support::PeerConnection;
using test_support::RecordingLayer;
using test_support::ScriptedTcpPeer;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

const std::uint32_t kOtherLoopback = htonl(0x7F000002);

std::string WithPort(const char* format, std::uint16_t port) {
    char line[160];
    std::snprintf(line, sizeof line, format, port);
    return line;
}

// A loopback port that nothing listens on.
std::uint16_t ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Every host resolves to 127.0.0.1 and 127.0.0.2, in that order.
class TwoAddressResolver : public port::Resolver {
public:
    TwoAddressResolver() { port::setResolverForTesting(this); }
    ~TwoAddressResolver() override { port::setResolverForTesting(nullptr); }
    std::vector<std::uint32_t> resolveIPv4(const std::string&) override {
        return {kLoopback, kOtherLoopback};
    }
};

// The byte of a counting pattern at an offset: 251 is prime, so a byte out of place shows.
char PatternByte(std::size_t offset) {
    return static_cast<char>(offset % 251);
}

std::string Pattern(std::size_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = PatternByte(offset + i);
    }
    return bytes;
}

// Connections on a real transport thread. Each has a "top" and a "bottom" recording layer (or none) that
// log into the test's steps; the test calls the connections with the library mutex held.
class ConnectionTest : public testing::Test {
protected:
    struct Connection {
        tzSmartPtr holder;
        RecordingLayer* top = nullptr;
        RecordingLayer* bottom = nullptr;

        tzIQoSContext* operator->() const { return holder.As<tzIQoSContext>(); }
    };

    void SetUp() override {
        ut_LogReset();
        test_support::RegisterRecordingLayers();
        root_.emplace();
    }

    void TearDown() override {
        CloseAll();
        root_.reset();
    }

    // Closes every connection made so far: from then on no layer reaches what the test gave it.
    void CloseAll() {
        root_->Locked([&] {
            for (Connection& connection : made_) {
                if (connection.holder) {
                    connection->Close();
                }
            }
            made_.clear();
        });
    }

    // Closes the connections when it goes: declared after what the layers' hooks or handlers use, so
    // that those outlive every call.
    struct ClosesConnections {
        ConnectionTest* test;
        ~ClosesConnections() { test->CloseAll(); }
    };
    [[nodiscard]] ClosesConnections CloseOnExit() { return ClosesConnections{this}; }

    // A log of layer steps that lives as long as the fixture.
    Log<std::string>& NewLog() { return logs_.emplace_back(); }

    // A created connection (kind 1) with the flags and options and `layers` recording layers (2: top and
    // bottom, 1: bottom only, 0: none). The fixture closes it at the end of the test.
    Connection Make(Log<std::string>* steps, std::uint32_t flags, std::uint32_t connectTimeout = 5,
                    std::uint32_t idleLimit = 60, int layers = 2) {
        Connection connection;
        root_->Locked([&] {
            EXPECT_TRUE(connection.holder.CreateInstance(CLSID_cpCQoSContext));
            EXPECT_EQ(connection->Create(QOS_KIND_HIGH, flags, nullptr), PLF_S_OK);
            connection->SetOption(QOSOPT_CONNECT_TIMEOUT, &connectTimeout);
            connection->SetOption(QOSOPT_IDLE_LIMIT, &idleLimit);
            const std::uint32_t classIds[] = {test_support::kSecondRecordingLayerClassId,
                                              test_support::kRecordingLayerClassId};
            for (int i = 0; i < layers; ++i) {
                EXPECT_EQ(connection->PushLayer(classIds[i], 0), PLF_S_OK);
                RecordingLayer* layer = RecordingLayer::FromHolder(connection->GetTopLayer());
                layer->steps = steps;
                layer->name = i == 0 ? "bottom" : "top";
                (i == 0 ? connection.bottom : connection.top) = layer;
            }
        });
        made_.push_back(connection);
        return connection;
    }

    void Connect(const Connection& connection, std::uint16_t port) {
        root_->Locked([&] { EXPECT_EQ(connection->Connect(cpAddress{kLoopback, port}), PLF_S_OK); });
    }

    std::uint32_t State(const Connection& connection) {
        return root_->Locked([&] {
            std::uint32_t state = 0;
            connection->GetState(&state);
            return state;
        });
    }

    std::deque<Log<std::string>> logs_;
    std::optional<test_support::NetworkRootThread> root_;
    std::vector<Connection> made_;
};

// How a connect ends over real loopback sockets: a peer that accepts, a port nobody listens on (the
// refusal arrives as FD_CONNECT with WSAECONNREFUSED), and a listener that never answers (the connect
// timer ends it). Bytes sent before the connection is up wait, and leave in order once every layer,
// bottom first, knows it is up. A failed connect is logged, marks the address failed in the address
// cache (a host name is set), is told to the layers as event 1 and closes the connection.
TEST_F(ConnectionTest, ConnectOutcomes) {
    enum class Target { Listening, Closed, Unanswered };
    const std::vector<std::string> failed{"bottom:event 1", "top:event 1", "bottom:close", "top:close"};
    const struct {
        const char* name;
        Target target;
        std::vector<std::string> steps;
        const char* logLine;
        std::uint32_t state;
        std::uint32_t nextAddress; // what the address cache offers for the host afterwards
    } cases[] = {
        {"connected",
         Target::Listening,
         {"bottom:connected", "top:connected"},
         "[SDK]cpCQoSContext::OnConnect(IP=127.0.0.1, Port=%u)",
         QOSCTX_STATE_IDLE,
         kLoopback},
        {"refused", Target::Closed, failed,
         "[SDK,ERROR]cpCQoSContext::OnConnectTimeout(IP=127.0.0.1, Port=%u)", QOSCTX_STATE_CLOSED,
         kOtherLoopback},
        {"unanswered", Target::Unanswered, failed,
         "[SDK,ERROR]cpCQoSContext::OnConnectTimeout(IP=127.0.0.1, Port=%u)", QOSCTX_STATE_CLOSED,
         kOtherLoopback},
    };
    TwoAddressResolver resolver;
    Log<std::string> received;
    ScriptedTcpPeer listening([&](PeerConnection& peer) {
        if (const std::optional<std::string> bytes = peer.receive(11)) {
            received.add(*bytes);
        }
        peer.waitForEnd();
    });
    test_support::UnansweredTcpPort unanswered;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = c.target == Target::Listening ? listening.port()
                                   : c.target == Target::Closed  ? ClosedLoopbackPort()
                                                                 : unanswered.port();
        const std::string host = std::string(c.name) + ".test";
        std::uint32_t address = 0;
        ASSERT_TRUE(cpCAddressCache::Instance().GetAddress(host.c_str(), port, &address));
        ASSERT_EQ(address, kLoopback);

        Log<std::string>& steps = NewLog();
        const Connection connection = Make(&steps, QOSCTX_CONNECT_TIMEOUT, /*connectTimeout=*/1);
        std::uint32_t sendingWhenTold = 0;
        std::uint32_t queuedWhenTold = 0;
        const auto closed = CloseOnExit();
        connection.top->onStep = [&](const std::string& step) {
            if (step == "connected") {
                connection->GetSendBuffer(nullptr, &sendingWhenTold);
                connection->GetQueuedBytes(&queuedWhenTold);
            }
        };
        root_->Locked([&] {
            connection->SetHostName(host.c_str());
            connection->SendRaw("first", 5);
            connection->SendRaw("second", 6);
        });
        Connect(connection, port);

        ASSERT_TRUE(WaitForStep(steps, c.steps.back()));
        EXPECT_THAT(steps.values(), ElementsAreArray(c.steps));
        EXPECT_EQ(State(connection), c.state);
        const std::string log = test_support::ReadFileBytes(ut_GetLogPath());
        EXPECT_THAT(log, HasSubstr(WithPort("] [SDK]cpCQoSContext::Connect(IP=127.0.0.1, Port=%u)\n", port)));
        EXPECT_THAT(log, HasSubstr("] " + WithPort(c.logLine, port) + "\n"));
        ASSERT_TRUE(cpCAddressCache::Instance().GetAddress(host.c_str(), port, &address));
        EXPECT_EQ(address, c.nextAddress);
        if (c.target == Target::Listening) {
            EXPECT_EQ(sendingWhenTold, 5u); // nothing had left when the top layer was told
            EXPECT_EQ(queuedWhenTold, 6u);
            ASSERT_TRUE(received.waitForCount(1));
            EXPECT_EQ(received.values()[0], "firstsecond");
        }
    }
}

// The bottom layer consumes 10 of 25 bytes; the other 15 are offered again, followed by the next bytes.
TEST_F(ConnectionTest, BytesALayerLeavesAreOfferedAgainWithTheNextOnes) {
    Log<int> more;
    ScriptedTcpPeer peer([&](PeerConnection& connection) {
        connection.send(Pattern(0, 25));
        more.waitForCount(1);
        connection.send(Pattern(25, 5));
        connection.waitForEnd();
    });
    Log<std::string>& steps = NewLog();
    const Connection connection = Make(&steps, 0, 5, 60, 1);
    connection.bottom->consumeAtMost = 10;
    Connect(connection, peer.port());

    ASSERT_TRUE(WaitForStep(steps, "bottom:receive 25"));
    connection.bottom->consumeAtMost = 1000;
    more.add(1);
    ASSERT_TRUE(WaitForStep(steps, "bottom:receive 20"));
    EXPECT_THAT(steps.values(), ElementsAre("bottom:connected", "bottom:receive 25", "bottom:receive 20"));
    EXPECT_EQ(connection.bottom->Consumed(), Pattern(0, 30));
}

// The connection's end as its layers see it: the peer closes in order after sending (the bytes come
// first), the peer resets, or the bottom layer refuses the bytes with a negative answer (the connection
// closes at once, and the peer sees it end).
TEST_F(ConnectionTest, PeerEndingsAndARefusingLayerCloseTheConnection) {
    enum class Ending { Close, Reset, Refuse };
    const struct {
        const char* name;
        Ending ending;
        std::vector<std::string> steps;
    } cases[] = {
        {"peer closes", Ending::Close, {"bottom:connected", "bottom:receive 4", "bottom:close"}},
        {"peer resets", Ending::Reset, {"bottom:connected", "bottom:close"}},
        {"layer refuses", Ending::Refuse, {"bottom:connected", "bottom:receive 4", "bottom:close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log<int> peerSawEnd;
        ScriptedTcpPeer peer([&](PeerConnection& connection) {
            // The connection's first bytes show that it is up on its side too: a reset before that would
            // make the connect itself fail.
            if (!connection.receive(2)) {
                return;
            }
            if (c.ending == Ending::Reset) {
                connection.reset();
                return;
            }
            connection.send("data");
            if (c.ending == Ending::Refuse && connection.waitForEnd()) {
                peerSawEnd.add(1);
            }
        });
        Log<std::string>& steps = NewLog();
        const Connection connection = Make(&steps, 0, 5, 60, 1);
        connection.bottom->forcedAnswer = -1;
        connection.bottom->forceAnswer = c.ending == Ending::Refuse;
        root_->Locked([&] { connection->SendRaw("up", 2); });
        Connect(connection, peer.port());

        ASSERT_TRUE(WaitForStep(steps, "bottom:close"));
        EXPECT_THAT(steps.values(), ElementsAreArray(c.steps));
        EXPECT_EQ(State(connection), QOSCTX_STATE_CLOSED);
        if (c.ending == Ending::Refuse) {
            EXPECT_TRUE(peerSawEnd.waitForCount(1));
        }
    }
}

// The receive buffer stops growing at its cap while the layer consumes nothing; once the layer can
// consume again, the buffer is offered again (on the next per-second tick), and the reading goes on
// until everything the peer sent (more than the cap) has arrived, in order.
TEST_F(ConnectionTest, FullReceiveBufferResumesReadingOnceTheLayerDrainsIt) {
    constexpr std::size_t kCap = cpQoSReceiveBuffer::kMaxCapacity;
    constexpr std::size_t kTotal = kCap + 4 * 1024 * 1024;
    ScriptedTcpPeer peer([&](PeerConnection& connection) {
        constexpr std::size_t kPiece = 1024 * 1024;
        for (std::size_t offset = 0; offset < kTotal; offset += kPiece) {
            if (!connection.send(Pattern(offset, kPiece))) {
                return;
            }
        }
        connection.waitForEnd(120s);
    });
    const Connection connection = Make(nullptr, 0, 5, 60, 1);
    connection.bottom->held = true;
    std::promise<void> full;
    std::promise<void> all;
    const auto closed = CloseOnExit();
    connection.bottom->onStep = [&, fullSeen = false, allSeen = false](const std::string& step) mutable {
        if (!fullSeen && step == "receive " + std::to_string(kCap)) {
            fullSeen = true;
            full.set_value();
        }
        if (!allSeen && connection.bottom->ConsumedSize() == kTotal) {
            allSeen = true;
            all.set_value();
        }
    };
    Connect(connection, peer.port());

    ASSERT_EQ(full.get_future().wait_for(120s), std::future_status::ready);
    connection.bottom->held = false;
    ASSERT_EQ(all.get_future().wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(connection.bottom->Consumed() == Pattern(0, kTotal));
    EXPECT_EQ(State(connection), QOSCTX_STATE_IDLE);
}

// A connection without layers parses its input with its own dispatcher: frames split over reads and
// frames that arrive together are handled alike; a length field over the limit closes the connection
// at once, and a body the peer never completes is never handled.
TEST_F(ConnectionTest, OwnDispatcherHandlesFramesAndClosesOnABadOne) {
    const auto frame = [](const std::string& body) {
        return test_support::LittleEndian16(0x300) + test_support::LittleEndian16(131) +
               std::string(6, '\0') + test_support::LittleEndian32(static_cast<std::uint32_t>(body.size())) +
               body;
    };
    const std::string overLong = test_support::LittleEndian16(0x300) + test_support::LittleEndian16(131) +
                                 std::string(6, '\0') + test_support::LittleEndian32(0xFFFFFFF0);
    const struct {
        const char* name;
        std::string last; // after the good frames
        bool peerCloses;  // after the last bytes; else the peer waits for the connection to close
    } cases[] = {
        {"over-long length field", overLong, false},
        {"truncated body", frame("12345678").substr(0, 17), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log<int> peerSawEnd;
        ScriptedTcpPeer peer([&](PeerConnection& connection) {
            for (const char byte : frame("AB")) {
                connection.send(std::string(1, byte));
            }
            connection.send(frame("CDEF") + frame("G"));
            connection.send(c.last);
            if (c.peerCloses) {
                connection.close();
            }
            // The connection closes with a reset: the peer sees it end either way.
            if (connection.waitForEnd()) {
                peerSawEnd.add(1);
            }
        });
        struct Handled {
            Log<std::string> bodies;
            static void Record(const std::uint8_t* body, std::uint32_t length, void* handled) {
                static_cast<Handled*>(handled)->bodies.add(
                    std::string(reinterpret_cast<const char*>(body), length));
            }
        } handled;
        const auto closed = CloseOnExit();
        const Connection connection = Make(nullptr, 0, 5, 60, 0);
        root_->Locked(
            [&] { EXPECT_EQ(connection->RegisterHandler(0x300, 131, &Handled::Record, &handled), NW_S_OK); });
        Connect(connection, peer.port());

        ASSERT_TRUE(peerSawEnd.waitForCount(1));
        EXPECT_EQ(State(connection), QOSCTX_STATE_CLOSED);
        EXPECT_THAT(handled.bodies.values(), ElementsAre("AB", "CDEF", "G"));
    }
}

// A caller whose reference is the last one but the connection's own may lose it inside the close (a
// layer drops the connection from its close notification): the close still runs to its end.
TEST_F(ConnectionTest, LastReferenceDroppedInsideTheCloseFreesTheConnectionAfterIt) {
    ScriptedTcpPeer peer([](PeerConnection& connection) { connection.waitForEnd(); });
    Log<std::string>& steps = NewLog();
    Connection connection = Make(&steps, 0, 5, 60, 1);
    Connect(connection, peer.port());
    ASSERT_TRUE(WaitForStep(steps, "bottom:connected"));

    std::atomic<bool> layerDestroyed{false};
    tzSmartPtr caller = connection.holder;
    root_->Locked([&] {
        connection.bottom->destroyed = &layerDestroyed;
        connection.bottom->onStep = [&](const std::string& step) {
            if (step == "close") {
                caller = nullptr; // with the fixture's and this copy gone, only the close's own is left
            }
        };
        made_.clear();
        connection.holder = nullptr;
        tzIQoSContext* raw = caller.As<tzIQoSContext>();
        raw->Close();
        EXPECT_TRUE(layerDestroyed); // the connection went, with its layers, once the close returned
    });
}

TEST_F(ConnectionTest, LayersStackFromTheTopAndOnlyLayersArePushed) {
    const Connection connection = Make(nullptr, 0, 5, 60, 0);
    root_->Locked([&] {
        void* out = nullptr;
        EXPECT_EQ(connection->QueryInterface(IID_nwIQoSNetStack, &out), TZ_E_NOINTERFACE);
        EXPECT_EQ(connection->GetTopLayer(), nullptr);

        EXPECT_EQ(connection->PushLayer(test_support::kRecordingLayerClassId, 0), PLF_S_OK);
        tzIUnknown* first = connection->GetTopLayer();
        EXPECT_EQ(connection->PushLayer(test_support::kSecondRecordingLayerClassId, 0), PLF_S_OK);
        tzIUnknown* second = connection->GetTopLayer();
        EXPECT_NE(first, second); // the second push is the new top
        EXPECT_EQ(connection->PushLayer(test_support::kRecordingLayerClassId, 1), PLF_S_OK);
        EXPECT_EQ(connection->GetTopLayer(), second); // pushed at the bottom

        tzIUnknown* found = nullptr;
        EXPECT_EQ(connection->FindLayer(test_support::kRecordingLayerClassId, &found), PLF_S_OK);
        EXPECT_EQ(found, first); // the first from the top with the id
        EXPECT_EQ(connection->QueryInterface(IID_nwIQoSNetStack, &out), NW_S_OK);
        EXPECT_EQ(out, static_cast<nwIQoSNetStack*>(RecordingLayer::FromHolder(second)));

        // An object that is no protocol layer, and an id of no class, are refused.
        EXPECT_EQ(connection->PushLayer(CLSID_cpCTimer, 0), PLF_E_FAIL);
        EXPECT_EQ(connection->PushLayer(0x7FFF, 0), PLF_E_FAIL);
        EXPECT_EQ(connection->GetTopLayer(), second);
        EXPECT_EQ(connection->FindLayer(CLSID_cpCTimer, &found), PLF_E_FAIL);
    });
}

TEST_F(ConnectionTest, SettingsAreCheckedAndACreatedConnectionIsNotCreatedAgain) {
    const Connection connection = Make(nullptr, 0, 5, 60, 0);
    root_->Locked([&] {
        std::uint32_t state = 0;
        EXPECT_EQ(connection->Create(QOS_KIND_HIGH, 0, nullptr), PLF_E_FAIL);
        connection->GetState(&state);
        EXPECT_EQ(state, QOSCTX_STATE_CREATED);

        const std::string longest(255, 'h');
        const char* name = nullptr;
        EXPECT_EQ(connection->SetHostName(longest.c_str()), PLF_S_OK);
        EXPECT_EQ(connection->SetHostName((longest + "h").c_str()), PLF_E_FAIL);
        EXPECT_EQ(connection->SetHostName(nullptr), PLF_E_FAIL);
        EXPECT_EQ(connection->GetHostName(&name), PLF_S_OK);
        EXPECT_EQ(std::string(name), longest);
        // The marks need a peer address and port as well as the host name.
        EXPECT_EQ(connection->MarkAddressFailed(), PLF_E_FAIL);

        const std::uint32_t schedule[5] = {};
        EXPECT_EQ(connection->SetOption(QOSOPT_SCHEDULE, schedule), PLF_S_OK);
        EXPECT_EQ(connection->SetOption(2, schedule), PLF_E_FAIL);
        EXPECT_EQ(connection->SetOption(QOSOPT_IDLE_LIMIT, nullptr), PLF_E_FAIL);
        EXPECT_EQ(connection->SetKind(QOS_KIND_HIGH), PLF_S_OK);
        EXPECT_EQ(connection->SetKind(8), PLF_E_FAIL);
        EXPECT_EQ(connection->SetLimit(QOS_DIRECTION_SEND, schedule), PLF_E_FAIL); // no action after kind 8

        std::uint32_t rate = 0;
        EXPECT_EQ(connection->GetReceiveRate(&rate), PLF_E_FAIL); // QOSCTX_MEASURE_RECEIVE is not set
    });
}

// Connections whose per-second tick the test gives by hand, on a clock that moves only when told to.
class ManualTickConnectionTest : public ConnectionTest {
protected:
    // The socket manager's per-second step, `count` times, as the library thread gives it.
    void Ticks(int count) {
        root_->Locked([&] {
            for (int i = 0; i < count; ++i) {
                g_pQoS->OnTick();
            }
        });
    }

    // The socket manager's slot of the connection.
    static std::uint32_t SlotOf(const Connection& connection) {
        auto* events = static_cast<cpIQoSContextEvents*>(
            static_cast<cpCQoSContext*>(connection.holder.As<tzIQoSContext>()));
        for (std::uint32_t slot = 0; slot < cpCQoS::kSlotCount; ++slot) {
            if (g_pQoS->GetContext(slot) == events) {
                return slot;
            }
        }
        return cpCQoS::kSlotCount;
    }

    test_support::ManualClock clock_;
};

// With an idle limit of 3 the layers hear of it in the tick after the third idle second, once for each
// idle spell; a read between the tick that posted it and its processing drops it.
TEST_F(ManualTickConnectionTest, IdleEventOnceAfterTheIdleLimit) {
    Log<int> send;
    ScriptedTcpPeer peer([&](PeerConnection& connection) {
        send.waitForCount(1);
        connection.send("x");
        connection.waitForEnd();
    });
    Log<std::string>& steps = NewLog();
    const Connection connection = Make(&steps, QOSCTX_CONNECT_TIMEOUT | QOSCTX_IDLE_TIMEOUT, 5, 3);
    Connect(connection, peer.port());
    ASSERT_TRUE(WaitForStep(steps, "top:connected"));

    Ticks(3);
    Ticks(1);
    ASSERT_TRUE(WaitForStep(steps, "top:event 4"));
    Ticks(5); // still the same idle spell: nothing more

    send.add(1);
    ASSERT_TRUE(WaitForStep(steps, "bottom:receive 1"));
    root_->Locked([&] {
        for (int i = 0; i < 4; ++i) {
            g_pQoS->OnTick(); // the fourth posts the event...
        }
        g_pQoS->OnSocketEvent(SlotOf(connection),
                              PLF_EVENT_READ); // ...and a read comes before it is processed
    });
    root_->Drain();
    Ticks(4);
    ASSERT_TRUE(steps.waitForCount(7));
    EXPECT_THAT(steps.values(),
                ElementsAre("bottom:connected", "top:connected", "bottom:event 4", "top:event 4",
                            "bottom:receive 1", "bottom:event 4", "top:event 4"));
    EXPECT_EQ(State(connection), QOSCTX_STATE_IDLE); // an idle connection is not closed by the connection
}

// A rate is the bytes counted since the meter started, per second of the clock, and a reading starts a
// new period.
TEST_F(ManualTickConnectionTest, RatesCountBytesPerSecondSinceTheLastReading) {
    ScriptedTcpPeer peer([&](PeerConnection& connection) {
        if (connection.receive(4000)) {
            connection.send(Pattern(0, 2000));
        }
        connection.waitForEnd();
    });
    const Connection connection = Make(nullptr, QOSCTX_MEASURE_RECEIVE | QOSCTX_MEASURE_SEND, 5, 60, 1);
    std::promise<void> echoed;
    const auto closed = CloseOnExit();
    connection.bottom->onStep = [&, done = false](const std::string&) mutable {
        if (!done && connection.bottom->ConsumedSize() == 2000) {
            done = true;
            echoed.set_value();
        }
    };
    root_->Locked([&] { connection->SendRaw(Pattern(0, 4000).data(), 4000); });
    Connect(connection, peer.port());
    ASSERT_EQ(echoed.get_future().wait_for(test_support::kEventWait), std::future_status::ready);

    clock_.advance(2000ms);
    root_->Locked([&] {
        std::uint32_t sent = 0;
        std::uint32_t received = 0;
        EXPECT_EQ(connection->GetSendRate(&sent), PLF_S_OK);
        EXPECT_EQ(connection->GetReceiveRate(&received), PLF_S_OK);
        EXPECT_EQ(sent, 2000u);
        EXPECT_EQ(received, 1000u);
        EXPECT_EQ(connection->GetSendRate(&sent), PLF_S_OK);
        EXPECT_EQ(sent, 0u); // nothing counted since the reading
    });
}

} // namespace
