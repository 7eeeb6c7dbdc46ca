#include "hivemesh/engine/request/worker_thread.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::atomic<std::size_t> g_running{0};

// The threads handed over and not yet joined.
struct HandedOver {
    std::mutex mutex;
    std::vector<CWorkerThread> threads;
};

HandedOver& Handed() {
    static HandedOver handed;
    return handed;
}

} // namespace

CWorkerThread::CWorkerThread(std::function<void()> body)
    : m_ended(std::make_shared<std::atomic<bool>>(false)) {
    ++g_running;
    // The thread holds its own reference to the flag, so that it may outlive this object.
    m_thread = std::thread([body = std::move(body), ended = m_ended] {
        body();
        ended->store(true);
    });
    m_id = m_thread.get_id();
}

CWorkerThread::~CWorkerThread() {
    Join();
}

CWorkerThread& CWorkerThread::operator=(CWorkerThread&& other) noexcept {
    if (this != &other) {
        Join();
        m_thread = std::move(other.m_thread);
        m_id = other.m_id;
        m_ended = std::move(other.m_ended);
    }
    return *this;
}

void CWorkerThread::Join() {
    if (!m_thread.joinable()) {
        return;
    }
    m_thread.join();
    --g_running;
}

void CWorkerThread::HandOver() {
    std::vector<CWorkerThread> ended;
    {
        HandedOver& handed = Handed();
        std::lock_guard lock(handed.mutex);
        const auto firstEnded =
            std::partition(handed.threads.begin(), handed.threads.end(),
                           [](const CWorkerThread& thread) { return !thread.HasEnded(); });
        std::move(firstEnded, handed.threads.end(), std::back_inserter(ended));
        handed.threads.erase(firstEnded, handed.threads.end());
        handed.threads.push_back(std::move(*this));
    }
    // Joined here, outside the lock: each has returned from its body already.
    ended.clear();
}

void CWorkerThread::JoinHandedOver() {
    for (;;) {
        std::vector<CWorkerThread> threads;
        {
            HandedOver& handed = Handed();
            std::lock_guard lock(handed.mutex);
            threads.swap(handed.threads);
        }
        if (threads.empty()) {
            return;
        }
        threads.clear();
    }
}

std::size_t CWorkerThread::RunningCountForTesting() {
    return g_running.load();
}
