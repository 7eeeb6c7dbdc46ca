#pragma once

#include "port/launcher.h"
#include "tests/support/gate.h"

#include <chrono>
#include <memory>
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
    bool WaitUntilWaiting(std::chrono::milliseconds within) { return gate_.WaitForCallers(1, within); }
    void Open() { gate_.Open(); }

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
        GatedProcess(GatedLauncher& launcher, std::unique_ptr<port::StartedProcess> started)
            : launcher_(launcher), started_(std::move(started)) {}
        port::ReadyWait waitUntilReady(std::chrono::milliseconds limit) override {
            launcher_.Pass(Step::Ready);
            return started_->waitUntilReady(limit);
        }
        void end(std::chrono::milliseconds grace) override {
            launcher_.Pass(Step::End);
            started_->end(grace);
        }

    private:
        GatedLauncher& launcher_;
        std::unique_ptr<port::StartedProcess> started_;
    };

    std::unique_ptr<port::StartedProcess> Gated(std::unique_ptr<port::StartedProcess> process) {
        return process ? std::make_unique<GatedProcess>(*this, std::move(process)) : nullptr;
    }
    void Pass(Step step) {
        if (step == step_) {
            gate_.Pass();
        }
    }

    const Step step_;
    port::Launcher& system_;
    test_support::Gate gate_;
};

} // namespace engine_road_test
