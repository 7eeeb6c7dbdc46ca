/*
 * Runs the engine's single-threaded loop. Each turn closes clients whose scripted close time has
 * passed, then polls the listening socket, every client and the runner's wake descriptor. It then
 * accepts new clients, serves the ready ones, lets the JobRunner take a turn and flushes what was
 * queued. The loop is also the ReportSink through which frames are queued to a client. It returns
 * when `stop` is set, when no client has been served for idleExit, or when the poll fails.
 */
#include "localengine/engine_loop.h"

#include "localengine/peer_owner.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

EngineLoop::EngineLoop(port::UniqueFd listening, const EngineSettings& settings, const TestScript& script,
                       Aria2Downloads& downloads)
    : listening_(std::move(listening)), settings_(settings), script_(script),
      runner_(downloads, *this, script), idleSince_(JobRunner::Clock::now()) {}

void EngineLoop::Run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask) {
    while (stop == 0) {
        JobRunner::Clock::time_point now = JobRunner::Clock::now();
        if (clients_.empty() && now - idleSince_ >= settings_.idleExit) {
            return;
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            // The iterator moves on before CloseClient may erase this entry, and the entry is then
            // looked up by id.
            const auto id = (it++)->first;
            const Client& client = clients_.at(id);
            if (client.closeAt && now >= *client.closeAt) {
                CloseClient(id, now);
            }
        }

        if (acceptPausedUntil_ && now >= *acceptPausedUntil_) {
            acceptPausedUntil_.reset();
        }
        // A negative descriptor is left out of the poll: the listening socket while accepting is paused.
        std::vector<pollfd> polled{{acceptPausedUntil_ ? -1 : listening_.get(), POLLIN, 0}};
        for (const auto& [id, client] : clients_) {
            // A client with too much unsent is not read until it drains, but it is still polled
            // for POLLOUT.
            const bool reading = client.connection.Unsent() <= kMaxUnsentBeforeReading;
            const short events =
                static_cast<short>((reading ? POLLIN : 0) | (client.connection.WantsToSend() ? POLLOUT : 0));
            polled.push_back({client.connection.fd(), events, 0});
        }
        // Last: a completed download whose file's name reached the disk, for the turn below to report.
        polled.push_back({runner_.WakeFd(), POLLIN, 0});
        // ppoll applies waitMask only for the wait; an EINTR starts a new turn, which checks
        // `stop`.
        if (Wait(polled, PollTimeout(now), waitMask) < 0 && errno != EINTR) {
            return;
        }
        now = JobRunner::Clock::now();
        if (polled[0].revents & POLLIN) {
            AcceptClients(now);
        }
        ServeClients(polled, now);
        runner_.Turn(JobRunner::Clock::now());
        FlushClients();
    }
}

int EngineLoop::Wait(std::vector<pollfd>& polled, int timeoutMs, const sigset_t& waitMask) {
    // For example, 2500 ms gives 2 s and 500000000 ns; a negative timeout passes no timespec, so
    // ppoll waits without limit.
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return ppoll(polled.data(), polled.size(), timeoutMs < 0 ? nullptr : &timeout, &waitMask);
}

int EngineLoop::PollTimeout(JobRunner::Clock::time_point now) {
    // A busy runner makes the poll only look and not wait, so downloads keep stepping.
    if (runner_.Busy()) {
        return 0;
    }
    std::optional<JobRunner::Clock::time_point> next = runner_.NextProgress();
    const auto earliest = [&next](JobRunner::Clock::time_point deadline) {
        next = next ? std::min(*next, deadline) : deadline;
    };
    if (clients_.empty()) {
        earliest(idleSince_ + settings_.idleExit);
    }
    if (acceptPausedUntil_) {
        earliest(*acceptPausedUntil_);
    }
    for (const auto& [id, client] : clients_) {
        if (client.closeAt) {
            earliest(*client.closeAt);
        }
    }
    if (!next) {
        return -1;
    }
    // Rounding up keeps the loop from waking just before a deadline and spinning; for example, 0.3
    // ms left waits 1 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX));
}

void EngineLoop::AcceptClients(JobRunner::Clock::time_point now) {
    // At most kMaxAcceptsPerTurn connections are taken; the rest stay queued on the listening
    // socket for the next turn.
    for (std::size_t accepted = 0; accepted < kMaxAcceptsPerTurn; ++accepted) {
        bool outOfDescriptors = false;
        std::optional<port::UniqueFd> connection = AcceptClient(listening_.get(), outOfDescriptors);
        if (!connection) {
            if (outOfDescriptors) {
                // The connection stays readable in the listening socket: trying again at once would spin.
                acceptPausedUntil_ = now + kAcceptPause;
                outOfDescriptorsLog_.Write(now, "no descriptor left for a connection; accepting again in " +
                                                    std::to_string(kAcceptPause.count()) + " ms");
            }
            return;
        }
        if (!Admits(connection->get(), now)) {
            continue; // closed unread
        }
        const EngineConnection::Id id = nextClient_++;
        ReportSink& sink = *this;
        Client& client =
            clients_.try_emplace(id, id, std::move(*connection), runner_, sink, receiving_).first->second;
        // A new connection counts as having just sent a frame, so it cannot give way before
        // clientGiveWay has passed.
        client.lastFrame = now;
        if (script_.closeAfter) {
            client.closeAt = now + *script_.closeAfter;
        }
    }
}

bool EngineLoop::Admits(int fd, JobRunner::Clock::time_point now) {
    const std::optional<uid_t> owner = PeerOwner(socketQuery_, fd);
    // A peer whose owner cannot be read is refused like another user's.
    if (!owner || *owner != geteuid()) {
        otherUserLog_.Write(now,
                            "closed a connection of " +
                                (owner ? "user " + std::to_string(*owner) : std::string("an unknown user")) +
                                ": only the engine's own user is served");
        return false;
    }
    // Making room may close an idle client, which frees the slot this one takes.
    if (clients_.size() >= kMaxEngineClients && !MakeRoom(now)) {
        overLimitLog_.Write(now, "closed a connection over the limit of " +
                                     std::to_string(kMaxEngineClients) + " clients");
        return false;
    }
    return true;
}

bool EngineLoop::MakeRoom(JobRunner::Clock::time_point now) {
    std::vector<ClientActivity> activity;
    for (const auto& [id, client] : clients_) {
        // A client with active jobs is marked as running jobs, so it is never chosen.
        activity.push_back({id, client.lastFrame, runner_.ActiveJobs(id) > 0});
    }
    const std::optional<EngineConnection::Id> idle = ClientGivingWay(activity, now, settings_.clientGiveWay);
    if (!idle) {
        return false;
    }
    gaveWayLog_.Write(now, "closed a connection that sent nothing for " +
                               std::to_string(settings_.clientGiveWay.count()) +
                               " ms or more, to serve a new one");
    CloseClient(*idle, now);
    return true;
}

void EngineLoop::ServeClients(const std::vector<pollfd>& polled, JobRunner::Clock::time_point now) {
    // Index 0 is the listening socket; the wake descriptor at the end matches no client and is
    // skipped.
    for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) {
            continue;
        }
        // A descriptor whose client is gone matches nothing and is skipped.
        const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const auto& entry) {
            return entry.second.connection.fd() == polled[i].fd;
        });
        if (found == clients_.end()) {
            continue;
        }
        Client& client = found->second;
        // Hangup and error count as readable, so Receive sees the end or the failure and the
        // client closes.
        const bool readable = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        const bool served = (!readable || client.connection.Receive(
                                              [&](const nwFrameHeader& header, const std::uint8_t* body) {
                                                  // Each whole frame renews lastFrame for
                                                  // ClientGivingWay, even one that is then refused.
                                                  client.lastFrame = now;
                                                  return client.requests.OnFrame(header, body, now);
                                              })) &&
                            client.connection.Flush();
        if (!served) {
            CloseClient(found->first, now);
        }
    }
}

void EngineLoop::FlushClients() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        const auto id = (it++)->first;
        if (!clients_.at(id).connection.Flush()) {
            // The runner's turn may have queued frames; a client whose send fails or that holds
            // more than kMaxUnsent is closed.
            CloseClient(id, JobRunner::Clock::now());
        }
    }
}

void EngineLoop::CloseClient(EngineConnection::Id id, JobRunner::Clock::time_point now) {
    // The client is erased before the runner is told, and the idle clock starts once the last one
    // leaves.
    clients_.erase(id);
    runner_.ClientGone(id);
    if (clients_.empty()) {
        idleSince_ = now;
    }
}

void EngineLoop::SendTo(EngineConnection::Id connection, const nwFrame& frame) {
    const auto found = clients_.find(connection);
    if (found != clients_.end()) {
        found->second.connection.Queue(frame);
    }
}
