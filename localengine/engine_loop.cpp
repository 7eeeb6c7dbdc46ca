#include "localengine/engine_loop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <vector>

EngineLoop::EngineLoop(UniqueFd listening, const EngineSettings& settings, const TestScript& script,
                       Aria2Downloads& downloads)
    : listening_(std::move(listening)), settings_(settings), script_(script),
      runner_(downloads, *this, script), idleSince_(JobRunner::Clock::now()) {}

void EngineLoop::Run(const volatile std::sig_atomic_t& stop) {
    while (stop == 0) {
        JobRunner::Clock::time_point now = JobRunner::Clock::now();
        if (clients_.empty() && now - idleSince_ >= settings_.idleExit) {
            return;
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            const auto id = (it++)->first;
            const Client& client = clients_.at(id);
            if (client.closeAt && now >= *client.closeAt) {
                CloseClient(id, now);
            }
        }

        std::vector<pollfd> polled{{listening_.Get(), POLLIN, 0}};
        for (const auto& [id, client] : clients_) {
            const short events = client.connection.WantsToSend() ? POLLIN | POLLOUT : POLLIN;
            polled.push_back({client.connection.fd(), events, 0});
        }
        if (poll(polled.data(), polled.size(), PollTimeout(now)) < 0 && errno != EINTR) {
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

int EngineLoop::PollTimeout(JobRunner::Clock::time_point now) {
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
    for (const auto& [id, client] : clients_) {
        if (client.closeAt) {
            earliest(*client.closeAt);
        }
    }
    if (!next) {
        return -1;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX));
}

void EngineLoop::AcceptClients(JobRunner::Clock::time_point now) {
    while (std::optional<UniqueFd> accepted = AcceptClient(listening_.Get())) {
        const EngineConnection::Id id = nextClient_++;
        ReportSink& sink = *this;
        Client& client = clients_.try_emplace(id, id, std::move(*accepted), runner_, sink).first->second;
        if (script_.closeAfter) {
            client.closeAt = now + *script_.closeAfter;
        }
    }
}

void EngineLoop::ServeClients(const std::vector<pollfd>& polled, JobRunner::Clock::time_point now) {
    for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) {
            continue;
        }
        const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const auto& entry) {
            return entry.second.connection.fd() == polled[i].fd;
        });
        if (found == clients_.end()) {
            continue;
        }
        Client& client = found->second;
        const bool served = client.connection.Receive([&](const nwFrameHeader& header,
                                                          const std::uint8_t* body) {
            return client.requests.OnFrame(header, body, now);
        }) && client.connection.Flush();
        if (!served) {
            CloseClient(found->first, now);
        }
    }
}

void EngineLoop::FlushClients() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        const auto id = (it++)->first;
        if (!clients_.at(id).connection.Flush()) {
            CloseClient(id, JobRunner::Clock::now());
        }
    }
}

void EngineLoop::CloseClient(EngineConnection::Id id, JobRunner::Clock::time_point now) {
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
