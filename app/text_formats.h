#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The texts of the progress display.

// "0 Bytes", "1.50 KB", ... up to TB; empty for 1024 TB or more.
std::string FormatSize(std::int64_t bytes);

// "0 Bytes/Sec" for 0, negative values and 1024 TB/Sec or more; else "512 Bytes/Sec", "2.00 KB/Sec", ...
std::string FormatSpeed(std::int64_t bytesPerSecond);

// "HH:MM:SS" with the hours within the day (25 hours show 01:00:00).
std::string FormatTimeSpan(std::int64_t seconds);

// "42%".
std::string FormatPercent(int percent);

// The part of a URL after its last '/', empty when it has none.
std::string UrlFileName(const std::string& url);

// The current-file text "[n/count]name" for the entry at `fileCounter`. Returns 1 and sets `text` when the
// counter names an entry of `urls`; else returns 0 and leaves `text` as it is.
int UpdateCurrentFileLabel(int fileCounter, const std::vector<std::string>& urls, std::string& text);
