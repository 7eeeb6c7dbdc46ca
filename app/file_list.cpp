/*
 * Turns a downloaded file list into URLs. ParseFileList finds line ends (CR LF or a lone LF).
 * AddFileListLine refuses over-long lines, trims blanks and keeps complete URLs as they are,
 * joining other entries to the folder of the built-in list URL. IsCompleteUrl checks only a
 * scheme, "://" and that a host character follows.
 */
#include "app/file_list.h"

#include "app/app_settings.h"
#include "app/texts.h"

#include <cctype>
#include <cstdio>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trimmed(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin)) {
        ++begin;
    }
    while (end > begin && IsBlank(end[-1])) {
        --end;
    }
    return std::string(begin, end);
}

} // namespace

bool IsCompleteUrl(const std::string& text) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://" and a host that is not empty.
    std::size_t i = 0;
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    if (text.compare(i, 3, "://") != 0) {
        return false;
    }
    i += 3;
    return i < text.size() && text[i] != '/' && text[i] != '?' && text[i] != '#';
}

std::string BuiltInFileListFolder() {
    const std::string url = BuiltInFileListUrl();
    const std::size_t slash = url.rfind('/');
    // With no '/' in the URL the prefix is empty, and relative entries stay as they are.
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

std::string FileListLineLengthErrorText(std::uint64_t length) {
    char text[160];
    std::snprintf(text, sizeof text, kFileListLineLengthErrorFormat, static_cast<int>(length));
    return text;
}

int AddFileListLine(const char* data, std::uint64_t start, std::uint64_t length,
                    std::vector<std::string>& urls, const OverlongLineHandler& onOverlong) {
    // The limit applies to the untrimmed length, so blanks count: 1024 bytes of mostly spaces are
    // still refused.
    if (length >= kMaxFileListLineBytes) {
        if (onOverlong) {
            onOverlong(length);
        }
        return 0;
    }
    std::string entry = Trimmed(data + start, data + start + length);
    if (entry.empty()) {
        return 0;
    }
    if (!IsCompleteUrl(entry)) {
        entry = BuiltInFileListFolder() + entry;
    }
    urls.push_back(std::move(entry));
    return 1;
}

void ParseFileList(const HIVEMESH_DATA_BUFFER& buffer, std::vector<std::string>& urls,
                   const OverlongLineHandler& onOverlong) {
    const char* data = static_cast<const char*>(buffer.pData);
    const std::uint64_t size = data ? buffer.cbData : 0;
    std::uint64_t lineStart = 0;
    std::uint64_t i = 0;
    while (i < size) {
        std::uint64_t next = 0;
        // A lone CR is no line end; it stays in the line and is trimmed as a blank only at either
        // end.
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') {
            next = i + 2;
        } else if (data[i] == '\n') {
            next = i + 1;
        } else {
            ++i;
            continue;
        }
        // Two line ends in a row give an empty line, skipped here; lines holding only blanks are
        // dropped later by the trim.
        if (i > lineStart) {
            AddFileListLine(data, lineStart, i - lineStart, urls, onOverlong);
        }
        lineStart = i = next;
    }
    // A last piece without a line end of 1 or 2 bytes is dropped: "a\nxy" yields only "a", while
    // "a\nxyz" also yields "xyz" with the list folder in front.
    if (size - lineStart > 2) {
        AddFileListLine(data, lineStart, size - lineStart, urls, onOverlong);
    }
}
