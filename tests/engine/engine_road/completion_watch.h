#pragma once

#include "hivemesh/engine/hivemesh.h"
#include "tests/support/file_bytes.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace engine_road_test {

// Looks at one file the moment a job reports it complete: at each file done (event 515) and each job
// complete (event 516) of a job of that one file, the file must be the served one right then, not only at the
// end of the test (a later download of the file may mend what an earlier report counted complete). Given to
// Hivemesh_InitializeEX as its callback, which the library calls on the thread that raises the event, right
// after the event's post.
class CompletionWatch {
public:
    // A report that found the file at `path` other than `served`, in words.
    struct WrongReport {
        std::uint32_t event;
        HIVEMESH_JOB job;
        std::string found;
    };

    // The file and its served bytes; set before a job of it starts.
    void Watch(std::string path, std::string served) {
        const std::lock_guard lock(mutex_);
        path_ = std::move(path);
        served_ = std::move(served);
    }

    // The library's event callback; `watch` is the CompletionWatch.
    static void OnEvent(std::uint32_t event, void* job, void* watch) {
        if (event == HIVEMESH_EVENT_FILE_DONE || event == HIVEMESH_EVENT_JOB_COMPLETE) {
            static_cast<CompletionWatch*>(watch)->Look(event, static_cast<HIVEMESH_JOB>(job));
        }
    }

    // How many reports of `event` the job made.
    std::size_t Reports(HIVEMESH_JOB job, std::uint32_t event) const {
        const std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [reported, reporter] : reports_) {
            count += reported == event && reporter == job;
        }
        return count;
    }

    std::vector<WrongReport> WrongReports() const {
        const std::lock_guard lock(mutex_);
        return wrong_;
    }

    // The wrong reports, one a line, for a failure message.
    std::string Describe() const {
        std::string text;
        for (const WrongReport& report : WrongReports()) {
            text += "event " + std::to_string(report.event) + ": " + report.found + "\n";
        }
        return text;
    }

private:
    void Look(std::uint32_t event, HIVEMESH_JOB job) {
        const std::lock_guard lock(mutex_);
        reports_.emplace_back(event, job);
        const std::string held = test_support::ReadFileBytes(path_);
        if (held != served_) {
            wrong_.push_back(
                {event, job,
                 "the file held " + std::to_string(held.size()) + " bytes, " +
                     (held.size() == served_.size() ? "other than the served ones"
                                                    : "not the served " + std::to_string(served_.size()))});
        }
    }

    mutable std::mutex mutex_;
    std::string path_;
    std::string served_;
    std::vector<std::pair<std::uint32_t, HIVEMESH_JOB>> reports_;
    std::vector<WrongReport> wrong_;
};

} // namespace engine_road_test
