/*
 * Plays the library's side of the local-engine protocol for tests. Connect sets up the context on
 * the root thread. Each send builds its protocol records and calls the layer through WithLayer,
 * under the root thread's lock. WaitFor rescans the recording listener's calls until a matching
 * one appears or the deadline passes. Sends before Connect or after Close do nothing, because
 * WithLayer checks `connection_`.
 */
#include "tests/support/engine_client.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "hivemesh/transport/platform/cp_qos_context_action.h"
#include "port/socket.h"

#include <cstring>

namespace test_support {

namespace {

// strncpy leaves each array's last byte unwritten and cuts longer names; `urlList` points into
// `spec.urls`, so `spec` must outlive the send.
nwCDNJobFile ToJobFile(std::uint32_t jobId, std::uint32_t index, const EngineJobFile& spec) {
    nwCDNJobFile file;
    file.jobId = jobId;
    file.fileIndex = index;
    file.fileSize = spec.size;
    std::strncpy(file.folder, spec.folder.c_str(), sizeof file.folder - 1);
    std::strncpy(file.fileName, spec.name.c_str(), sizeof file.fileName - 1);
    file.urlList = spec.urls.c_str();
    return file;
}

} // namespace

EngineClient::EngineClient() = default;

EngineClient::~EngineClient() {
    Close();
}

bool EngineClient::Connect(std::uint16_t port) {
    root_.Locked([&] {
        const std::uint32_t timeoutSeconds = 5;
        // The listener is attached before Connect, so the first event, success or failure, is
        // recorded.
        connection_.CreateInstance(CLSID_cpCQoSContext);
        tzIQoSContext* context = connection_.As<tzIQoSContext>();
        context->Create(QOS_KIND_HIGH, QOSCTX_CONNECT_TIMEOUT, nullptr);
        context->SetOption(QOSOPT_CONNECT_TIMEOUT, &timeoutSeconds);
        context->PushLayer(CLSID_nwCCDNLocalClientLayer, 0);
        static_cast<tzICDNLocalClientLayer*>(context->GetTopLayer())->SetListener(&listener, nullptr);
        context->Connect(cpAddress{port::loopbackAddress(), port});
    });
    // True only when the first recorded call is "connected"; any other first event gives false.
    return listener.calls.waitForCount(1) && listener.calls.values().front() == "connected";
}

void EngineClient::Close() {
    root_.Locked([&] {
        // Resetting `connection_` makes Close harmless to repeat, as the destructor does, and
        // makes later sends no-ops.
        if (connection_) {
            connection_.As<tzIQoSContext>()->Close();
            connection_ = tzSmartPtr();
        }
    });
}

void EngineClient::SendJob(std::uint32_t jobId, const std::vector<EngineJobFile>& files, bool split) {
    std::vector<nwCDNJobFile> records;
    // A file's position in `files` becomes its fileIndex.
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        records.push_back(ToJobFile(jobId, i, files[i]));
    }
    WithLayer([&](tzICDNLocalClientLayer* layer) {
        if (!split) {
            nwCDNJobHeader job;
            job.jobId = jobId;
            job.fileCount = static_cast<std::uint32_t>(records.size());
            std::strcpy(job.jobName, "Falmire");
            // The header points into `records`, which live until SendJob returns.
            job.files = records.data();
            layer->SendAddJob(&job);
            return;
        }
        const auto begin = nwAddJobBeginBody(jobId, static_cast<std::uint32_t>(records.size()), "Falmire");
        layer->SendAddJobBegin(begin.data());
        for (const nwCDNJobFile& file : records) {
            layer->SendAddJobFile(&file);
        }
        layer->SendAddJobEnd(jobId);
    });
}

void EngineClient::SendStop(std::uint32_t jobId, std::uint32_t engineJobId) {
    const auto body = nwStopJobBody({jobId, engineJobId});
    WithLayer([&](tzICDNLocalClientLayer* layer) { layer->SendStopJob(body.data()); });
}

void EngineClient::SendResumeReply(std::uint32_t jobId, std::uint32_t engineJobId, bool resume,
                                   bool applyToAll) {
    // This body puts the engine job id before the job id, the reverse of the stop body.
    const auto body = nwResumeReplyBody({engineJobId, jobId, static_cast<std::uint8_t>(resume ? 1 : 0),
                                         static_cast<std::uint8_t>(applyToAll ? 1 : 0)});
    WithLayer([&](tzICDNLocalClientLayer* layer) { layer->SendResumeReply(body.data()); });
}

std::optional<std::string> EngineClient::WaitFor(const std::string& prefix, std::size_t occurrence,
                                                 std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // Each pass counts matches from scratch over a fresh snapshot, so `occurrence` is 1-based;
        // an occurrence of 0 never matches and yields nothing at the deadline.
        const std::vector<std::string> calls = listener.calls.values();
        std::size_t seen = 0;
        for (const std::string& call : calls) {
            if (call.rfind(prefix, 0) == 0 && ++seen == occurrence) {
                return call;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Blocks until at least one call beyond the snapshot is recorded, then rescans; the
        // deadline is checked only after each wait returns.
        listener.calls.waitForCount(calls.size() + 1);
    }
}

std::uint32_t EngineClient::EngineJobIdOf(std::uint32_t jobId) {
    const std::string prefix = "started " + std::to_string(jobId) + " ";
    const std::optional<std::string> started = WaitFor(prefix);
    // For job 7 and a call "started 7 42", the prefix is "started 7 " and the rest parses to 42.
    return started ? static_cast<std::uint32_t>(std::stoul(started->substr(prefix.size()))) : 0;
}

} // namespace test_support
