/*
 * Writes the source files the servers serve, totals a set's sizes, and checks a download folder
 * against the sources. WriteSourceFile and HoldsServedBytes both work in chunks of at most 1 MiB,
 * so memory stays bounded for files of any size. The check compares sizes first and bytes second.
 */
#include "bench/download_set.h"

#include "tests/support/loopback_http_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1024 * 1024;

// Whether two files of `size` bytes hold the same bytes.
bool SameContent(const std::filesystem::path& left, const std::filesystem::path& right, std::uint64_t size) {
    std::ifstream a(left, std::ios::binary);
    std::ifstream b(right, std::ios::binary);
    // The buffer is the size, clamped to 1 byte through 1 MiB. A 10K file gets 10240-byte buffers,
    // and a zero size still gets one byte to read into.
    const std::size_t chunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kChunk));
    std::vector<char> bufferA(chunk);
    std::vector<char> bufferB(chunk);
    // Both streams are read in step. A short last read sets eof and fail, so the loop ends after
    // that chunk is compared by its gcount.
    while (a && b) {
        a.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
        b.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
        if (a.gcount() != b.gcount() ||
            std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(a.gcount())) != 0) {
            return false;
        }
    }
    // True only when both files ran out together. A file holding exactly whole chunks ends on a
    // further read of zero bytes from each.
    return a.eof() && b.eof();
}

} // namespace

std::uint64_t DownloadSet::totalSize() const {
    std::uint64_t total = 0;
    for (const ServedFile& file : files) {
        total += file.size;
    }
    return total;
}

bool WriteSourceFile(const std::filesystem::path& path, std::uint64_t first, std::uint64_t size) {
    std::ofstream file(path, std::ios::binary);
    // The loop stops as soon as a write fails. The last chunk is cut to what remains: 2.5 MiB from
    // `first` is written as 1, 1 and 0.5 MiB at first, first + 1 MiB and first + 2 MiB. Each
    // chunk's pattern is asked for at its own offset, so the bytes run on across chunk seams.
    for (std::uint64_t offset = 0; file && offset < size; offset += kChunk) {
        const std::string bytes = test_support::LoopbackHttpServer::generatedBytes(
            first + offset, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset)));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The flush's state carries any earlier write failure into the result. A zero size leaves an
    // empty file.
    return static_cast<bool>(file.flush());
}

bool HoldsServedBytes(const DownloadSet& set, const std::filesystem::path& folder, const char* who) {
    for (const ServedFile& served : set.files) {
        const std::filesystem::path file = folder / served.name;
        std::error_code error;
        const std::uint64_t actual = std::filesystem::file_size(file, error);
        // A file that cannot be sized, such as a missing one, is reported as 0 bytes.
        if (error || actual != served.size) {
            std::fprintf(stderr, "%s: %s has %llu bytes, not %llu\n", who, served.name.c_str(),
                         static_cast<unsigned long long>(error ? 0 : actual),
                         static_cast<unsigned long long>(served.size));
            return false;
        }
        // The sizes already match here, which SameContent relies on when it reads both files in
        // equal chunks.
        if (!SameContent(file, served.source, served.size)) {
            std::fprintf(stderr, "%s: %s differs from the served bytes\n", who, served.name.c_str());
            return false;
        }
    }
    return true;
}
