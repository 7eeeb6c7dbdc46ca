/*
 * Turns byte counts, rates, second counts and URLs into the progress display's strings. FormatSize
 * and FormatSpeed both run ScaleToUnit, whose unit index (-1 for plain bytes, 0 to 3 into
 * kSizeUnits) picks a whole-byte format or a two-decimal one with a unit name.
 */
#include "app/text_formats.h"

#include <cstdio>

namespace {

constexpr const char* kSizeUnits[] = {"KB", "MB", "GB", "TB"};

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Divides by 1024 until the value is below 1024, at most up to TB. False when it is still 1024 or more.
bool ScaleToUnit(double& value, int& unit) {
    unit = -1;
    // Example: 1536.0 is divided once, leaving 1.5 with unit 0 (KB); a value still 1024 or more at
    // TB stops with false, since kSizeUnits has no further name.
    while (value >= 1024.0) {
        if (unit == 3) {
            return false;
        }
        value *= 1.0 / 1024.0;
        ++unit;
    }
    return true;
}

} // namespace

std::string FormatSize(std::int64_t bytes) {
    double value = static_cast<double>(bytes);
    int unit = -1;
    if (!ScaleToUnit(value, unit)) {
        return {};
    }
    if (unit < 0) {
        // %0.f has precision zero, so whole bytes show without decimals, e.g. 512 Bytes.
        return Printf("%0.f Bytes", value);
    }
    return Printf("%.2f ", value) + kSizeUnits[unit];
}

std::string FormatSpeed(std::int64_t bytesPerSecond) {
    const std::string none = "0 Bytes/Sec";
    if (bytesPerSecond <= 0) {
        return none;
    }
    double value = static_cast<double>(bytesPerSecond);
    int unit = -1;
    if (!ScaleToUnit(value, unit)) {
        return none;
    }
    if (unit < 0) {
        return Printf("%0.f Bytes/Sec", value);
    }
    return Printf("%0.2f ", value) + kSizeUnits[unit] + "/Sec";
}

std::string FormatTimeSpan(std::int64_t seconds) {
    char text[64];
    // Hours wrap at 24: 90061 seconds gives 25 % 24 = 1 hour, 1 minute and 1 second, shown as
    // 01:01:01.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string FormatPercent(int percent) {
    return std::to_string(percent) + "%";
}

std::string UrlFileName(const std::string& url) {
    const std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? std::string() : url.substr(slash + 1);
}

int UpdateCurrentFileLabel(int fileCounter, const std::vector<std::string>& urls, std::string& text) {
    // The zero-based counter is shown one-based: counter 0 of three URLs, the first ending in
    // /a.zip, gives [1/3]a.zip.
    if (fileCounter < 0 || static_cast<std::size_t>(fileCounter) >= urls.size()) {
        return 0;
    }
    text = "[" + std::to_string(fileCounter + 1) + "/" + std::to_string(urls.size()) + "]" +
           UrlFileName(urls[static_cast<std::size_t>(fileCounter)]);
    return 1;
}
