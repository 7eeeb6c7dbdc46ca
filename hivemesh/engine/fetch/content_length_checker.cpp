#include "hivemesh/engine/fetch/content_length_checker.h"

#include "hivemesh/engine/fetch/content_length_check_session.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/clock.h"

#include <chrono>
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
        port::MutexLock lock(m_lock);
        m_stopping = true;
        sessions.swap(m_sessions);
    }
    // Detached without the lock: a worker that reports now holds its session's binding lock and then
    // takes this lock, finds the stopping mark and ends.
    for (const auto& session : sessions) {
        session->SetListener(nullptr);
    }
    sessions.clear();
    // The sessions of an ended run went to the reaper inside the report of their last one, and that report
    // may still run here; once the reaper has ended them, it has returned.
    CReaper::Library().Flush();
}

std::uint32_t CContentLengthChecker::AddFile(const char* url) {
    auto session = std::make_unique<CContentLengthCheckSession>(m_road);
    session->SetListener(this);
    port::MutexLock lock(m_lock);
    session->SetFile(static_cast<std::int32_t>(m_sessions.size()), url);
    m_sessions.push_back(std::move(session));
    return HIVEMESH_OK;
}

void CContentLengthChecker::StartCheckingAllFiles() {
    CContentLengthCheckSession* first = nullptr;
    {
        port::MutexLock lock(m_lock);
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
    port::MutexLock lock(m_lock);
    return m_total;
}

void CContentLengthChecker::OnContentLengthCheckSessionComplete(std::int32_t /*fileIdx*/,
                                                                std::uint64_t cbSize) {
    std::uint64_t total = 0;
    bool runGoesOn = false;
    CContentLengthCheckSession* next = nullptr;
    {
        port::MutexLock lock(m_lock);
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
    auto run = std::make_shared<SessionList>();
    {
        port::MutexLock lock(m_lock);
        if (m_stopping) {
            return false;
        }
        run->swap(m_sessions);
        m_next = 0;
        m_completed = 0;
    }
    // Detached and deleted on the reaper: the reporting session's detach waits for this report to return.
    CReaper::Library().Run([run] {
        for (const auto& session : *run) {
            session->SetListener(nullptr);
        }
        run->clear();
    });
    return true;
}
