/*
 * Writes a line to standard error unless one was written within kInterval, and counts the lines it
 * drops so the next line written can name their number.
 */
#include "localengine/throttled_log.h"

#include <cstdio>

void ThrottledLog::Write(Clock::time_point now, const std::string& line) {
    // The first line is always written. With lines at 0, 0.3, 0.7 and 1.2 s, the middle two are
    // dropped and the last carries "(and 2 more like it)".
    if (lastWritten_ && now - *lastWritten_ < kInterval) {
        ++leftOut_;
        return;
    }
    if (leftOut_ > 0) {
        std::fprintf(stderr, "RAZUrezuzorV32: %s (and %llu more like it)\n", line.c_str(),
                     static_cast<unsigned long long>(leftOut_));
    } else {
        std::fprintf(stderr, "RAZUrezuzorV32: %s\n", line.c_str());
    }
    lastWritten_ = now;
    leftOut_ = 0;
}
