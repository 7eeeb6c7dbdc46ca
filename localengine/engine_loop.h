#pragma once

#include "localengine/aria2_downloads.h"
#include "localengine/client_requests.h"
#include "localengine/engine_connection.h"
#include "localengine/engine_settings.h"
#include "localengine/job_runner.h"
#include "localengine/test_script.h"

#include <csignal>
#include <map>
#include <optional>

// The engine's one thread: it serves the listening socket and the client connections and runs aria2, so
// that every libaria2 call happens here. Each turn polls the sockets, without waiting while aria2 has work
// (aria2's own steps then wait for its sockets, at most about a second) and else until the next deadline
// (a progress message, the idle exit, a scripted close); then aria2 takes its steps (about 10 ms of them
// while bytes flow) and the reports go out.
//
// Without a client for the idle limit the loop ends: at the start, and whenever the last client left.
class EngineLoop : private ReportSink {
public:
    EngineLoop(UniqueFd listening, const EngineSettings& settings, const TestScript& script,
               Aria2Downloads& downloads);

    // Runs until the idle limit passes without a client, or `stop` is set (by a signal handler).
    void Run(const volatile std::sig_atomic_t& stop);

private:
    struct Client {
        Client(EngineConnection::Id id, UniqueFd fd, JobRunner& runner, ReportSink& sink)
            : connection(id, std::move(fd)), requests(id, runner, sink) {}
        EngineConnection connection;
        ClientRequests requests;
        std::optional<JobRunner::Clock::time_point> closeAt; // the test script's close
    };

    void SendTo(EngineConnection::Id connection, const nwFrame& frame) override;
    // How long the poll may wait: not at all while aria2 has work, else until the next deadline.
    int PollTimeout(JobRunner::Clock::time_point now);
    void AcceptClients(JobRunner::Clock::time_point now);
    // Serves the connections that poll marked; the ones that end are closed.
    void ServeClients(const std::vector<struct pollfd>& polled, JobRunner::Clock::time_point now);
    void FlushClients();
    void CloseClient(EngineConnection::Id id, JobRunner::Clock::time_point now);

    UniqueFd listening_;
    const EngineSettings& settings_;
    const TestScript& script_;
    JobRunner runner_;
    std::map<EngineConnection::Id, Client> clients_;
    EngineConnection::Id nextClient_ = 1;
    JobRunner::Clock::time_point idleSince_;
};
