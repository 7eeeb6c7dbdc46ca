// Checks a 256 MiB archive against its digest file with the library's block digest (its own MD4) and
// makes the same digest file with OpenSSL's MD4, several rounds each, then prints the best time of each,
// their throughput and the ratio of the throughputs (library / OpenSSL).
//
// Usage: block_digest_bench [--rounds <n>]   (default 5)

#include "hivemesh/engine/update/block_digest.h"
#include "tests/support/md4_oracle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kArchiveSize = 256 * 1024 * 1024;

template <typename Work> double SecondsOf(Work work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    if (argc == 3 && std::string(argv[1]) == "--rounds" && std::atoi(argv[2]) > 0) {
        rounds = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: block_digest_bench [--rounds <n>]\n");
        return 2;
    }

    std::vector<std::uint8_t> archive(kArchiveSize);
    std::mt19937_64 random(20240305);
    for (std::size_t at = 0; at < archive.size(); at += 8) {
        const std::uint64_t word = random();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), 8,
                    archive.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const test_support::Md4Oracle openssl;
    DigestBuffer digest;

    double opensslBest = 1e9;
    double libraryBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        opensslBest = std::min(opensslBest, SecondsOf([&] {
                                   digest.data = openssl.blockDigestFile(archive.data(), archive.size());
                               }));
        bool matched = false;
        libraryBest =
            std::min(libraryBest,
                     SecondsOf([&] { matched = CheckBlockDigest(&digest, archive.data(), archive.size()); }));
        if (!matched) {
            std::fprintf(stderr, "the library's block digest does not match OpenSSL's digest file\n");
            return 1;
        }
    }
    const double mib = static_cast<double>(kArchiveSize) / (1024 * 1024);
    std::printf("archive:                %.0f MiB, %d rounds, best time of each\n", mib, rounds);
    std::printf("library block digest:   %.3f s (%.1f MiB/s), matches\n", libraryBest, mib / libraryBest);
    std::printf("OpenSSL MD4, same file: %.3f s (%.1f MiB/s)\n", opensslBest, mib / opensslBest);
    std::printf("ratio library/OpenSSL:  %.3f (throughput)\n", opensslBest / libraryBest);
    return 0;
}
