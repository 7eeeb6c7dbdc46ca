#pragma once

#include "port/launcher.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine_road_test {

// The system's launcher with a gate in one step of the programs it starts, so that a test can act while
// the library waits there: the wait for a started engine to be ready, or the end of an engine (which then
// takes its time, as an engine does that saves its downloads' state first). The gated step goes on once the
// test opens the gate; the programs are real all along.
class GatedLauncher final : public port::Launcher {
public:
    enum class Step {
        Ready, // StartedProcess::waitUntilReady
        End,   // StartedProcess::end
    };

    explicit GatedLauncher(Step step) : step_(step), system_(port::launcher()) {
        port::setLauncherForTesting(this);
    }
    ~GatedLauncher() override { port::setLauncherForTesting(nullptr); }

    // Waits until a caller waits at the gate; false when none came within `within`.
    bool WaitUntilWaiting(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return waiting_ > 0; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    std::unique_ptr<port::StartedProcess> shellExecute(const std::string& verb, const std::string& file,
                                                       const std::vector<std::string>& arguments,
                                                       std::uint32_t& error) override {
        return Gated(system_.shellExecute(verb, file, arguments, error));
    }
    std::unique_ptr<port::StartedProcess> createProcess(const std::string& file,
                                                        const std::vector<std::string>& arguments,
                                                        std::uint32_t& error) override {
        return Gated(system_.createProcess(file, arguments, error));
    }

private:
    class GatedProcess final : public port::StartedProcess {
    public:
        GatedProcess(GatedLauncher& gate, std::unique_ptr<port::StartedProcess> started)
            : gate_(gate), started_(std::move(started)) {}
        port::ReadyWait waitUntilReady(std::chrono::milliseconds limit) override {
            gate_.Pass(Step::Ready);
            return started_->waitUntilReady(limit);
        }
        void end(std::chrono::milliseconds grace) override {
            gate_.Pass(Step::End);
            started_->end(grace);
        }

    private:
        GatedLauncher& gate_;
        std::unique_ptr<port::StartedProcess> started_;
    };

    std::unique_ptr<port::StartedProcess> Gated(std::unique_ptr<port::StartedProcess> process) {
        return process ? std::make_unique<GatedProcess>(*this, std::move(process)) : nullptr;
    }
    void Pass(Step step) {
        if (step != step_) {
            return;
        }
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }

    const Step step_;
    port::Launcher& system_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

} // namespace engine_road_test
