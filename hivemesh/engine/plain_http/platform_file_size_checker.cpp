#include "hivemesh/engine/plain_http/platform_file_size_checker.h"

#include <algorithm>

CPlatformFileSizeChecker::CPlatformFileSizeChecker(ICheckerEventListener* listener, void* context)
    : m_listener(listener, context) {}

CPlatformFileSizeChecker::~CPlatformFileSizeChecker() {
    std::vector<std::unique_ptr<CPlatformFileSizeCheckSession>> sessions;
    {
        port::MutexLock lock(m_lock);
        m_deleting = true;
        sessions = std::move(m_running);
        std::move(m_done.begin(), m_done.end(), std::back_inserter(sessions));
    }
    for (const std::unique_ptr<CPlatformFileSizeCheckSession>& session : sessions) {
        session->SetListener(nullptr, nullptr);
    }
    // Each session stops and waits for its worker here, without the lock: a worker that reports to this
    // checker meanwhile finds it being deleted and does nothing.
    sessions.clear();
}

void CPlatformFileSizeChecker::SetListener(ICheckerEventListener* listener, void* context) {
    m_listener.Set(listener, context);
}

void CPlatformFileSizeChecker::Start(const std::vector<std::unique_ptr<JobFileEntry>>& files) {
    m_knownTotal = 0;
    m_knownDone = 0;
    m_knownCount = 0;
    for (const std::unique_ptr<JobFileEntry>& entry : files) {
        AddFile(*entry);
    }
    if (m_filesToCheck.empty()) {
        {
            port::MutexLock lock(m_lock);
            m_reported = true;
        }
        ReportTotals();
        return;
    }
    bool complete = false;
    {
        port::MutexLock lock(m_lock);
        complete = LaunchSessions();
    }
    if (complete) {
        ReportTotals();
    }
}

void CPlatformFileSizeChecker::AddFile(const JobFileEntry& entry) {
    if (entry.index >= m_knownSizes.size()) {
        m_knownSizes.resize(entry.index + 1, -1);
    }
    m_knownSizes[entry.index] = entry.size;
    if (entry.size != -1) {
        ++m_knownCount;
        m_knownTotal += static_cast<std::uint64_t>(entry.size);
        m_knownDone += entry.bytesDone;
        return;
    }
    // Its size is unknown (-1) until its check answers; the bytes it has count towards the done total.
    JobFileEntry copy = entry.IdentityOnly();
    copy.bytesDone = entry.bytesDone;
    m_filesToCheck.push_back(std::move(copy));
}

bool CPlatformFileSizeChecker::LaunchSessions() {
    while (m_next < m_filesToCheck.size() && m_running.size() < kMaxRunningSessions) {
        auto session = std::make_unique<CPlatformFileSizeCheckSession>(this);
        session->Start(&m_filesToCheck[m_next]);
        ++m_next;
        m_running.push_back(std::move(session));
    }
    if (m_finished < m_filesToCheck.size() || m_reported) {
        return false;
    }
    m_reported = true;
    return true;
}

void CPlatformFileSizeChecker::ReportTotals() {
    CheckerResult result{m_knownTotal, m_knownDone, m_knownCount, m_knownSizes};
    for (const JobFileEntry& file : m_filesToCheck) {
        result.fileSizes[file.index] = file.size;
        result.cbTotal += static_cast<std::uint64_t>(file.size);
        result.cbDone += file.bytesDone;
        ++result.fileCount;
    }
    m_listener.Call([&result](ICheckerEventListener& listener, void* context) {
        listener.OnCheckerCompleted(context, &result);
    });
}

void CPlatformFileSizeChecker::OnFileSizeChecked(void* context) {
    bool complete = false;
    {
        port::MutexLock lock(m_lock);
        if (m_deleting) {
            return;
        }
        const auto found = std::find_if(m_running.begin(), m_running.end(),
                                        [context](const auto& session) { return session.get() == context; });
        if (found == m_running.end()) {
            return;
        }
        m_done.push_back(std::move(*found));
        m_running.erase(found);
        ++m_finished;
        complete = LaunchSessions();
    }
    // Reported without the lock: the owner takes the library mutex here, and a job's begin takes this
    // lock while it holds that mutex.
    if (complete) {
        ReportTotals();
    }
}

void CPlatformFileSizeChecker::OnFileSizeCheckFailed(void*, std::uint32_t code, const char* url) {
    {
        port::MutexLock lock(m_lock);
        if (m_deleting || m_reported) {
            return;
        }
        m_reported = true;
    }
    // The listener may hand the checker to the reaper in this call.
    m_listener.Call([code, url](ICheckerEventListener& listener, void* context) {
        listener.OnCheckerFailed(context, code, url);
    });
}
