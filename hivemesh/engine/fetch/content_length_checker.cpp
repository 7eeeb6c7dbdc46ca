#include "hivemesh/engine/fetch/content_length_checker.h"

#include "hivemesh/engine/fetch/content_length_check_session.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/clock.h"

#include <chrono>
#include <iterator>
#include <string>
#include <utility>

namespace {

std::int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(port::wallNow().time_since_epoch()).count();
}

} // namespace

CContentLengthChecker::~CContentLengthChecker() {
    SessionList sessions;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        sessions.swap(m_endedSessions);
        std::move(m_sessions.begin(), m_sessions.end(), std::back_inserter(sessions));
        m_sessions.clear();
    }
    // Detached without the lock: a worker that reports now holds its session's binding lock and then
    // takes this lock, finds the stopping mark and ends. Every session is stopped (its worker waited for)
    // before any is deleted, since a worker that is ending a run still detaches the sessions of that run.
    for (const auto& session : sessions) {
        session->SetListener(nullptr);
        session->Stop();
    }
}

std::uint32_t CContentLengthChecker::AddFile(const char* url) {
    // The previous run's last worker may still be reporting: its session goes without the lock held.
    TakeEndedSessions().clear();

    auto session = std::make_unique<CContentLengthCheckSession>(m_road);
    session->SetListener(this);
    std::lock_guard lock(m_lock);
    session->SetFile(static_cast<std::int32_t>(m_sessions.size()), url);
    m_sessions.push_back(std::move(session));
    return HIVEMESH_OK;
}

void CContentLengthChecker::StartCheckingAllFiles() {
    CContentLengthCheckSession* first = nullptr;
    {
        std::lock_guard lock(m_lock);
        ut_LogPrintf("[SDK]CContentLengthChecker::StartCheckingAllFiles(): %d files",
                     static_cast<int>(m_sessions.size()));
        m_total = 0;
        m_startTime = WallSeconds();
        first = TakeNextSessionLocked();
    }
    if (first != nullptr) {
        first->Begin();
    } else if (m_pListener != nullptr) {
        m_pListener->OnContentLengthCheckComplete(0);
    }
}

std::uint64_t CContentLengthChecker::GetTotal() {
    std::lock_guard lock(m_lock);
    return m_total;
}

void CContentLengthChecker::OnContentLengthCheckSessionComplete(std::int32_t /*fileIdx*/,
                                                                std::uint64_t cbSize) {
    std::uint64_t total = 0;
    bool runGoesOn = false;
    CContentLengthCheckSession* next = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (m_stopping) {
            return;
        }
        m_total += cbSize;
        ++m_completed;
        runGoesOn = m_completed < m_sessions.size();
        if (runGoesOn) {
            next = TakeNextSessionLocked();
        } else {
            ut_LogPrintf(
                "[SDK]CContentLengthChecker::OnContentLengthCheckSessionComplete(cbSize=%llu): %d files in "
                "%d sec",
                static_cast<unsigned long long>(m_total), static_cast<int>(m_completed),
                static_cast<int>(WallSeconds() - m_startTime));
            total = m_total;
        }
    }
    if (runGoesOn) {
        // Begun without the lock; it stays listed meanwhile, since a run ends only through a report of
        // the session that runs.
        if (next != nullptr) {
            next->Begin();
        }
        return;
    }
    if (EndRun() && m_pListener != nullptr) {
        m_pListener->OnContentLengthCheckComplete(total);
    }
}

void CContentLengthChecker::OnContentLengthCheckSessionFail(std::int32_t /*fileIdx*/, const char* url) {
    const std::string failedUrl = url; // the session that owns the text leaves the list below
    if (EndRun() && m_pListener != nullptr) {
        m_pListener->OnContentLengthCheckFail(failedUrl.c_str());
    }
}

void CContentLengthChecker::OnContentLengthCheckSessionHostUnreach(std::int32_t /*fileIdx*/) {
    if (EndRun() && m_pListener != nullptr) {
        m_pListener->OnContentLengthCheckHostUnreach();
    }
}

CContentLengthCheckSession* CContentLengthChecker::TakeNextSessionLocked() {
    if (m_next >= m_sessions.size()) {
        return nullptr;
    }
    return m_sessions[m_next++].get();
}

bool CContentLengthChecker::EndRun() {
    std::vector<CContentLengthCheckSession*> run;
    {
        std::lock_guard lock(m_lock);
        if (m_stopping) {
            return false;
        }
        for (auto session = m_sessions.rbegin(); session != m_sessions.rend(); ++session) {
            run.push_back(session->get());
        }
    }
    // The sessions stay listed meanwhile: the destructor stops them all before it deletes any.
    for (CContentLengthCheckSession* session : run) {
        session->SetListener(nullptr);
    }
    std::lock_guard lock(m_lock);
    std::move(m_sessions.rbegin(), m_sessions.rend(), std::back_inserter(m_endedSessions));
    m_sessions.clear();
    m_next = 0;
    m_completed = 0;
    return !m_stopping;
}

CContentLengthChecker::SessionList CContentLengthChecker::TakeEndedSessions() {
    SessionList ended;
    std::lock_guard lock(m_lock);
    ended.swap(m_endedSessions);
    return ended;
}
