/*
 * Starts joinable worker threads and keeps a count, for the whole process, of those started and
 * not yet joined. Each thread raises a shared ended flag after its body returns, so an owner can
 * tell a finished thread from a running one without joining it; Join, the destructor and move
 * assignment all join first, and Join uncounts each thread once.
 */
#include "hivemesh/engine/request/worker_thread.h"

#include <utility>

namespace {

std::atomic<std::size_t> g_running{0};

} // namespace

CWorkerThread::CWorkerThread(std::function<void()> body)
    : m_ended(std::make_shared<std::atomic<bool>>(false)) {
    // Counted before the thread exists, and uncounted only in Join, after it has been joined.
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

std::size_t CWorkerThread::RunningCountForTesting() {
    return g_running.load();
}
