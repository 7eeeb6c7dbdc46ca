/*
 * Parses the test-mode text into a TestScript. ParseTestScript splits the text at ';' and hands
 * each non-empty action to ApplyAction, which checks the action's name and whether that action
 * must or must not carry a value after '='.
 */
#include "localengine/test_script.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace {

// The whole text must be decimal digits that fit 32 bits: "250" gives 250 ms, while "250ms", "-1"
// or an empty value fail; out is written even when parsing fails.
bool ParseMilliseconds(std::string_view text, std::chrono::milliseconds& out) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    out = std::chrono::milliseconds(value);
    return error == std::errc{} && stop == end;
}

// The name is everything before the first '=', so "fail-file=a=b" names the file "a=b". A flag
// such as "disk-full=1" is refused; "fail-job=" gives an empty reason, while "fail-file=" is
// refused.
bool ApplyAction(std::string_view action, TestScript& script) {
    const std::size_t equals = action.find('=');
    const std::string_view name = action.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : action.substr(equals + 1);
    const bool hasValue = equals != std::string_view::npos;
    if (name == "fail-file" && hasValue && !value.empty()) {
        script.failedFiles.emplace(value);
    } else if (name == "fail-job" && hasValue) {
        script.jobFailure = std::string(value);
    } else if (name == "disk-full" && !hasValue) {
        script.diskFull = true;
    } else if (name == "resume-query" && !hasValue) {
        script.resumeQuery = true;
    } else if (name == "close-after-ms" && hasValue) {
        std::chrono::milliseconds delay{};
        if (!ParseMilliseconds(value, delay)) {
            return false;
        }
        script.closeAfter = delay;
    } else if (name == "unknown-message" && !hasValue) {
        script.unknownMessage = true;
    } else if (name == "network-blip" && !hasValue) {
        script.networkBlip = true;
    } else if (name == "claim-files" && !hasValue) {
        script.claimFiles = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

// Empty actions are skipped, so ";disk-full;;" parses. Actions apply in order, so a later fail-job
// replaces an earlier one, and a parse that fails leaves the actions before the bad one already
// applied.
bool ParseTestScript(const std::string& text, TestScript& script, std::string& error) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view action = rest.substr(0, end);
        if (!action.empty() && !ApplyAction(action, script)) {
            error = "unknown test action " + std::string(action);
            return false;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return true;
}
