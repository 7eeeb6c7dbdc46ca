#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/recording_engine_listener.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// One file of a job that a test hands the engine.
struct EngineJobFile {
    std::string folder; // ends with '/'
    std::string name;
    std::string urls; // mirrors separated by '|'
    std::int64_t size = -1;
};

// The library's side of the local-engine protocol for tests of the engine program: a real connection
// (on a transport thread of its own) with the local-engine client layer, whose listener records what the
// engine says. The destructor closes the connection.
class EngineClient {
public:
    static constexpr std::chrono::milliseconds kWait{30000};

    EngineClient();
    ~EngineClient();
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    // Connects to 127.0.0.1:port; true once the connection is up.
    bool Connect(std::uint16_t port);
    // Closes the connection (the listener hears "closed").
    void Close();

    // A job in the whole-job message, or split into begin, files and end.
    void SendJob(std::uint32_t jobId, const std::vector<EngineJobFile>& files, bool split = false);
    void SendStop(std::uint32_t jobId, std::uint32_t engineJobId);
    void SendResumeReply(std::uint32_t jobId, std::uint32_t engineJobId, bool resume, bool applyToAll);
    // Runs `call` with the layer, holding the library mutex as every sender of the library does.
    template <class Call> void WithLayer(Call call) {
        root_.Locked([&] {
            if (connection_) {
                call(static_cast<tzICDNLocalClientLayer*>(connection_.As<tzIQoSContext>()->GetTopLayer()));
            }
        });
    }

    // Waits for the `occurrence`-th call that begins with `prefix` and gives it; nothing after `within`.
    std::optional<std::string> WaitFor(const std::string& prefix, std::size_t occurrence = 1,
                                       std::chrono::milliseconds within = kWait);
    // The engine job id of the first "started <job> <engine>" of the job, waiting for it; 0 when none came.
    std::uint32_t EngineJobIdOf(std::uint32_t jobId);

    RecordingEngineListener listener;

private:
    NetworkRootThread root_;
    tzSmartPtr connection_;
};

} // namespace test_support
