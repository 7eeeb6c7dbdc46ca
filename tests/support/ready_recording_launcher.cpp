/*
 * Wraps the launcher in place when it is built so that every successful start is recorded.
 * shellExecute and createProcess pass the call on to that launcher, then record appends a Start
 * and wraps the process in RecordedProcess, which writes its readiness outcome back to that entry
 * by index. Starts and waits share the list under one mutex. Construction installs this object as
 * the launcher, and destruction uninstalls it.
 */
#include "tests/support/ready_recording_launcher.h"

namespace test_support {

class ReadyRecordingLauncher::RecordedProcess final : public port::StartedProcess {
public:
    RecordedProcess(ReadyRecordingLauncher& owner, std::size_t index,
                    std::unique_ptr<port::StartedProcess> started)
        : owner_(owner), index_(index), started_(std::move(started)) {}

    port::ReadyWait waitUntilReady(std::chrono::milliseconds limit) override {
        const port::ReadyWait wait = started_->waitUntilReady(limit);
        // The outcome goes to this process's entry and overwrites any earlier wait of the same
        // process.
        owner_.noteWait(index_, wait);
        return wait;
    }
    void end(std::chrono::milliseconds grace) override { started_->end(grace); }

private:
    // Waits write into the owner's list through this reference, so the launcher must outlive every
    // process it handed out.
    ReadyRecordingLauncher& owner_;
    std::size_t index_;
    std::unique_ptr<port::StartedProcess> started_;
};

// system_ is read before this object is installed, so it is the launcher that was in place before,
// not this one.
ReadyRecordingLauncher::ReadyRecordingLauncher() : system_(port::launcher()) {
    port::setLauncherForTesting(this);
}

ReadyRecordingLauncher::~ReadyRecordingLauncher() {
    port::setLauncherForTesting(nullptr);
}

std::vector<ReadyRecordingLauncher::Start> ReadyRecordingLauncher::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

std::unique_ptr<port::StartedProcess>
ReadyRecordingLauncher::shellExecute(const std::string& verb, const std::string& file,
                                     const std::vector<std::string>& arguments, std::uint32_t& error) {
    return record(file, system_.shellExecute(verb, file, arguments, error));
}

std::unique_ptr<port::StartedProcess>
ReadyRecordingLauncher::createProcess(const std::string& file, const std::vector<std::string>& arguments,
                                      std::uint32_t& error) {
    return record(file, system_.createProcess(file, arguments, error));
}

std::unique_ptr<port::StartedProcess>
ReadyRecordingLauncher::record(const std::string& file, std::unique_ptr<port::StartedProcess> process) {
    // A failed start is passed on as null and adds no entry; the reason stays in `error`.
    if (!process)
        return nullptr;
    std::lock_guard lock(mutex_);
    starts_.push_back({file, std::nullopt});
    // The index is the entry's position, which holds because entries are only ever appended.
    return std::make_unique<RecordedProcess>(*this, starts_.size() - 1, std::move(process));
}

void ReadyRecordingLauncher::noteWait(std::size_t index, port::ReadyWait wait) {
    std::lock_guard lock(mutex_);
    starts_[index].wait = wait;
}

} // namespace test_support
