#include "tests/support/virtual_display.h"

#include <signal.h>

namespace test_support {

namespace {

// Long enough for a server start on a busy machine.
constexpr std::chrono::seconds kServerWait{30};

} // namespace

VirtualDisplay::VirtualDisplay(const std::filesystem::path& logFile) {
    SpawnedProgram::Options options;
    options.arguments = {
        "-displayfd", std::to_string(SpawnedProgram::kPipeFd), "-screen", "0", "1024x768x24", "-nolisten",
        "tcp"};
    options.environment = CurrentEnvironment();
    options.outputFile = logFile.string();
    server_ = std::make_unique<SpawnedProgram>("Xvfb", options);
    // The server writes its display number and a newline once it accepts clients.
    std::string number;
    while (const std::optional<char> byte = server_->ReadPipeByte(kServerWait)) {
        if (*byte == '\n') {
            name_ = ":" + number;
            break;
        }
        number += *byte;
    }
}

bool VirtualDisplay::Stop() {
    server_->Signal(SIGTERM);
    return server_->WaitForEnd(kServerWait).has_value();
}

} // namespace test_support
