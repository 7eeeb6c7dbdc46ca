/*
 * Parses command-line arguments as name/value pairs, two at a time, into Options. A name given
 * twice keeps its last value, and the port is read with std::from_chars into its 16-bit field.
 */
#include "tools/content_server/content_server_options.h"

#include <charconv>

namespace content_server {

std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        // An odd number of arguments leaves the last name without a value.
        if (i + 1 >= arguments.size()) {
            error = name + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[i + 1];
        if (name == "--root") {
            options.root = value;
        } else if (name == "--bind") {
            options.bindAddress = value;
        } else if (name == "--port") {
            const auto [end, result] =
                std::from_chars(value.data(), value.data() + value.size(), options.port);
            // Trailing characters such as "80x" leave end short of the value's end, so the value
            // is refused.
            if (value.empty() || result != std::errc{} || end != value.data() + value.size()) {
                error = "not a port number: " + value;
                return std::nullopt;
            }
        } else {
            error = "unknown option: " + name;
            return std::nullopt;
        }
    }
    // "--root" given an empty value also counts as missing.
    if (options.root.empty()) {
        error = "--root is required";
        return std::nullopt;
    }
    return options;
}

} // namespace content_server
