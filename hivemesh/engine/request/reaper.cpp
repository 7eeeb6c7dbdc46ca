#include "hivemesh/engine/request/reaper.h"

#include "port/process_lifetime.h"

#include <utility>

CReaper::~CReaper() {
    Join();
}

CReaper& CReaper::Library() {
    // Lives for the process: Hivemesh_Finalize joins it, also from the application's exit hook.
    static port::ProcessLifetime<CReaper> reaper;
    return *reaper;
}

void CReaper::Run(std::function<void()> end) {
    {
        port::MutexLock lock(m_mutex);
        m_waiting.push_back(End{m_handedOver++, std::move(end)});
        // While the reaper is being joined its thread still runs, and takes this end before it ends.
        if (!m_joining && !m_thread.joinable()) {
            StartThreadLocked();
        }
    }
    m_changed.notify_all();
}

void CReaper::Flush() {
    {
        port::MutexLock lock(m_mutex);
        if (std::this_thread::get_id() != m_threadId) {
            const std::uint64_t before = m_handedOver;
            while ((!m_waiting.empty() && m_waiting.front().number < before) ||
                   (!m_running.empty() && m_running.front() < before)) {
                lock.wait(m_changed);
            }
            return;
        }
    }
    // An end that flushes, on the reaper's thread: the ends waiting after it run here, in their order.
    while (std::optional<End> end = TakeNext(false)) {
        RunEnd(std::move(*end));
    }
}

void CReaper::Join() {
    for (;;) {
        std::thread thread;
        {
            port::MutexLock lock(m_mutex);
            m_joining = true;
            thread = std::move(m_thread);
        }
        m_changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
        port::MutexLock lock(m_mutex);
        m_joining = false;
        m_threadId = {};
        if (m_waiting.empty()) {
            return;
        }
        // Handed over by another thread after the reaper's thread had ended.
        StartThreadLocked();
    }
}

void CReaper::StartThreadLocked() {
    m_thread = std::thread(&CReaper::Loop, this);
    m_threadId = m_thread.get_id();
}

void CReaper::Loop() {
    while (std::optional<End> end = TakeNext(true)) {
        RunEnd(std::move(*end));
    }
}

std::optional<CReaper::End> CReaper::TakeNext(bool wait) {
    port::MutexLock lock(m_mutex);
    while (m_waiting.empty()) {
        if (!wait || m_joining) {
            return std::nullopt;
        }
        lock.wait(m_changed);
    }
    End end = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running.push_back(end.number);
    return end;
}

void CReaper::RunEnd(End end) {
    end.run();
    // Whatever the end held goes here, before the end counts as run.
    end.run = nullptr;
    {
        port::MutexLock lock(m_mutex);
        std::erase(m_running, end.number);
    }
    m_changed.notify_all();
}
