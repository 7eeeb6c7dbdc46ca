#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The options of the probes run by hand (owner_check_flood, engine_held_memory): "--name value" pairs.
class ProbeOptions {
public:
    // The pairs of `argv`; nothing when a name is not one of `known` or has no value.
    static std::optional<ProbeOptions> Parse(int argc, char** argv, const std::vector<std::string>& known);

    // The value of `name`, or `fallback` when it was not given.
    std::string Text(const std::string& name, const std::string& fallback) const;
    // The whole number of `name` from `lowest` to `highest`, or `fallback` when it was not given; nothing
    // for another value.
    std::optional<long> Number(const std::string& name, long fallback, long lowest, long highest) const;

private:
    std::map<std::string, std::string> values_;
};
