/*
 * Reads the engine's settings from one table that pairs each environment variable with its
 * command-line option and a parser. The environment is read first and the arguments after it, so
 * an option overrides its variable, and a later option overrides an earlier one. Test-only entries
 * are invisible in the normal build: their variable is never read and their option counts as
 * unknown.
 */
#include "localengine/engine_settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

struct Setting {
    const char* variable;
    const char* option;
    bool (*apply)(std::string_view value, EngineSettings& settings);
    // True for settings that exist only when the build is EngineBuild::TestMode.
    bool testModeOnly;
};

// Accepts only the whole text as a decimal number in [lowest, highest]. "80x" stops at 'x' and
// fails, and an empty text, a sign or an overflow is a from_chars error.
bool ParseNumber(std::string_view text, std::uint64_t lowest, std::uint64_t highest, std::uint64_t& out) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    return error == std::errc{} && stop == end && out >= lowest && out <= highest;
}

bool ApplyPort(std::string_view value, EngineSettings& settings) {
    std::uint64_t port = 0;
    if (!ParseNumber(value, 1, 65535, port)) {
        return false;
    }
    settings.port = static_cast<std::uint16_t>(port);
    return true;
}

// Milliseconds from `lowest` to a day.
bool ParseMilliseconds(std::string_view value, std::uint64_t lowest, std::chrono::milliseconds& out) {
    std::uint64_t milliseconds = 0;
    // The upper bound is 86,400,000 ms, one day.
    if (!ParseNumber(value, lowest, 24ull * 3600 * 1000, milliseconds)) {
        return false;
    }
    out = std::chrono::milliseconds(milliseconds);
    return true;
}

bool ApplyIdleExit(std::string_view value, EngineSettings& settings) {
    return ParseMilliseconds(value, 1, settings.idleExit);
}

bool ApplyClientGiveWay(std::string_view value, EngineSettings& settings) {
    // Unlike the idle exit, whose lowest value is 1, the give-way time may be 0.
    return ParseMilliseconds(value, 0, settings.clientGiveWay);
}

bool ApplyTestScript(std::string_view value, EngineSettings& settings) {
    settings.testScript = std::string(value);
    return true;
}

constexpr Setting kSettings[] = {
    {"HIVEMESH_ENGINE_PORT", "--port=", &ApplyPort, false},
    {"HIVEMESH_ENGINE_IDLE_EXIT_MS", "--idle-exit-ms=", &ApplyIdleExit, false},
    {"HIVEMESH_ENGINE_CLIENT_GIVE_WAY_MS", "--client-give-way-ms=", &ApplyClientGiveWay, false},
    {"HIVEMESH_ENGINE_TEST", "--test=", &ApplyTestScript, true},
};

bool Known(const Setting& setting, EngineBuild build) {
    return !setting.testModeOnly || build == EngineBuild::TestMode;
}

} // namespace

bool ReadEngineSettings(EngineBuild build, int argc, char** argv, EngineSettings& settings,
                        std::string& error) {
    for (const Setting& setting : kSettings) {
        // A test-only variable is not read at all in the normal build, so its presence in the
        // environment changes nothing.
        const char* value = Known(setting, build) ? std::getenv(setting.variable) : nullptr;
        if (value != nullptr && !setting.apply(value, settings)) {
            error = std::string("bad value of ") + setting.variable;
            return false;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const Setting* matched = nullptr;
        // The option prefixes in the table are such that none starts another, so at most one
        // setting matches.
        for (const Setting& setting : kSettings) {
            if (Known(setting, build) && argument.starts_with(setting.option)) {
                matched = &setting;
            }
        }
        if (matched == nullptr) {
            error = "unknown option " + std::string(argument);
            return false;
        }
        // The parser gets the text after the prefix: "--port=8080" gives "8080", and a bare
        // "--port=" fails.
        if (!matched->apply(argument.substr(std::string_view(matched->option).size()), settings)) {
            error = "bad value in " + std::string(argument);
            return false;
        }
    }
    return true;
}
