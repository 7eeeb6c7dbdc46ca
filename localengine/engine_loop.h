#pragma once

#include "localengine/aria2_downloads.h"
#include "localengine/client_give_way.h"
#include "localengine/client_requests.h"
#include "localengine/engine_connection.h"
#include "localengine/engine_limits.h"
#include "localengine/engine_settings.h"
#include "localengine/job_runner.h"
#include "localengine/test_script.h"
#include "localengine/throttled_log.h"
#include "port/tcp_socket_query.h"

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
//
// Clients: only processes of the engine's own user are served (peer_owner.h); any other connection is closed
// before a byte of it is read. At most kMaxEngineClients are served at once: a connection beyond them is
// closed, unless a served one has sent no whole frame for the setting's while and runs no job; that one then
// gives way (client_give_way.h). Each turn accepts at most kMaxAcceptsPerTurn and reads at most
// kReadBudgetPerTurn bytes of each connection (engine_limits.h). When no descriptor is left for a
// connection the loop stops accepting for kAcceptPause instead of trying again at once: the connection
// waits in the listening socket's queue until a descriptor is free. Each refusal goes to the log, at most
// once a second for each kind (ThrottledLog).
class EngineLoop : private ReportSink {
public:
    static constexpr std::chrono::milliseconds kAcceptPause{100};

    EngineLoop(port::UniqueFd listening, const EngineSettings& settings, const TestScript& script,
               Aria2Downloads& downloads);

    // Runs until the idle limit passes without a client, or `stop` is set (by a signal handler). The
    // signals that set it are blocked but while the loop waits for its sockets, with `waitMask`.
    void Run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

private:
    struct Client {
        Client(EngineConnection::Id id, port::UniqueFd fd, JobRunner& runner, ReportSink& sink,
               ReceivingJobBytes& receiving)
            : connection(id, std::move(fd)), requests(id, runner, sink, receiving) {}
        EngineConnection connection;
        ClientRequests requests;
        std::optional<JobRunner::Clock::time_point> closeAt; // the test script's close
        JobRunner::Clock::time_point lastFrame;              // its last whole frame, or its accept
    };

    void SendTo(EngineConnection::Id connection, const nwFrame& frame) override;
    // How long the poll may wait: not at all while aria2 has work, else until the next deadline.
    int PollTimeout(JobRunner::Clock::time_point now);
    // Polls with `timeoutMs` (-1: no limit), taking the stop signals only while it waits (ppoll).
    static int Wait(std::vector<struct pollfd>& polled, int timeoutMs, const sigset_t& waitMask);
    // Accepts the waiting connections that may be served, as many as a turn takes.
    void AcceptClients(JobRunner::Clock::time_point now);
    // Whether the connection may be served; logs why not.
    bool Admits(int fd, JobRunner::Clock::time_point now);
    // Closes the served connection that gives way to a new one, if any may; false when none may.
    bool MakeRoom(JobRunner::Clock::time_point now);
    // Serves the connections that poll marked; the ones that end are closed.
    void ServeClients(const std::vector<struct pollfd>& polled, JobRunner::Clock::time_point now);
    void FlushClients();
    void CloseClient(EngineConnection::Id id, JobRunner::Clock::time_point now);

    port::UniqueFd listening_;
    const EngineSettings& settings_;
    const TestScript& script_;
    JobRunner runner_;
    ReceivingJobBytes receiving_; // before clients_: their requests give back what they hold
    std::map<EngineConnection::Id, Client> clients_;
    EngineConnection::Id nextClient_ = 1;
    JobRunner::Clock::time_point idleSince_;
    std::optional<JobRunner::Clock::time_point> acceptPausedUntil_; // out of descriptors
    const port::TcpSocketQuery socketQuery_; // opened once: a question needs no descriptor of its own
    ThrottledLog otherUserLog_;
    ThrottledLog overLimitLog_;
    ThrottledLog gaveWayLog_;
    ThrottledLog outOfDescriptorsLog_;
};
