#pragma once

#include "port/launcher.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The system's launcher with a record: every program is started for real, and each start's wait for
// readiness is noted with how it ended, so that a test sees that a started program wrote its ready byte.
// Installed for every thread for the life of the object.
class ReadyRecordingLauncher final : public port::Launcher {
public:
    struct Start {
        std::string file;
        std::optional<port::ReadyWait> wait; // empty until the starter waited
    };

    ReadyRecordingLauncher();
    ~ReadyRecordingLauncher() override;
    ReadyRecordingLauncher(const ReadyRecordingLauncher&) = delete;
    ReadyRecordingLauncher& operator=(const ReadyRecordingLauncher&) = delete;

    std::vector<Start> starts() const;

    std::unique_ptr<port::StartedProcess> shellExecute(const std::string& verb, const std::string& file,
                                                       const std::vector<std::string>& arguments,
                                                       std::uint32_t& error) override;
    std::unique_ptr<port::StartedProcess> createProcess(const std::string& file,
                                                        const std::vector<std::string>& arguments,
                                                        std::uint32_t& error) override;

private:
    class RecordedProcess;

    std::unique_ptr<port::StartedProcess> record(const std::string& file,
                                                 std::unique_ptr<port::StartedProcess> process);
    void noteWait(std::size_t index, port::ReadyWait wait);

    port::Launcher& system_;
    mutable std::mutex mutex_;
    std::vector<Start> starts_;
};

} // namespace test_support
