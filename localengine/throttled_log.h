#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// One kind of line of the engine's log (its standard error), written at most once per second: a client
// that connects a thousand times a second must not fill the log of the program that started the engine.
// The lines left out in between are counted in the next line that is written.
//
// Threads: the engine's loop thread only.
class ThrottledLog {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kInterval{1};

    // Writes "RAZUrezuzorV32: <line>" unless a line of this kind was written less than kInterval ago.
    void Write(Clock::time_point now, const std::string& line);

private:
    std::optional<Clock::time_point> lastWritten_;
    std::uint64_t leftOut_ = 0;
};
