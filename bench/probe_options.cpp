/*
 * Reads "--name value" pairs from argv into a map and hands them out as text or as bounded whole
 * numbers, with a fallback for names not given.
 */
#include "bench/probe_options.h"

#include <algorithm>
#include <charconv>

std::optional<ProbeOptions> ProbeOptions::Parse(int argc, char** argv,
                                                const std::vector<std::string>& known) {
    ProbeOptions options;
    // Steps by two from argv[1]: an odd number of arguments leaves the last name without a value
    // and fails, and a repeated name keeps its last value.
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc || std::find(known.begin(), known.end(), name) == known.end()) {
            return std::nullopt;
        }
        options.values_[name] = argv[i + 1];
    }
    return options;
}

std::string ProbeOptions::Text(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find(name);
    return found != values_.end() ? found->second : fallback;
}

std::optional<long> ProbeOptions::Number(const std::string& name, long fallback, long lowest,
                                         long highest) const {
    const auto found = values_.find(name);
    if (found == values_.end()) {
        return fallback;
    }
    const std::string& text = found->second;
    long value = 0;
    // from_chars must consume the whole text: "12x" stops at x, and "+5", " 5" or a value outside
    // long all fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}
