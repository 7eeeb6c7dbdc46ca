#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The library's built-in values. The hosts come from the build (HIVEMESH_* cache variables, whose defaults
// name the bundled sample content server on loopback); the rest are the library's fixed defaults. The
// program reads no configuration of its own: only tests change these, in process.
struct LibrarySettings {
    std::string referrerUrl;       // Referer of every request: http, the web host, no path
    std::string agentHost;         // host of the reporting agent
    std::string updateManifestUrl; // the engine update manifest
    // PEM bundle of the roots that an engine update archive's signature must chain to: the build's
    // code-signing roots unless a distributor or a test sets others.
    std::string updateTrustedRoots;
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds receiveTimeout{30000};
    std::uint64_t dataDownloadBufferCap = 64ull * 1024 * 1024; // largest body a data download keeps
    // Largest body the engine update fetches (manifest, digest file, archive): as much as an archive may
    // unpack (ArchiveLimits), since a stored archive is about as large as what it holds.
    std::uint64_t updateBodyCap = 256ull * 1024 * 1024;
    std::uint16_t enginePort = 38006;
    std::uint16_t agentPort = 54547;
};

// The settings in force; safe to call from any thread.
LibrarySettings GetLibrarySettings();

// Replaces the settings for the whole process (tests only).
void SetLibrarySettingsForTesting(const LibrarySettings& settings);
// The built-in settings, as the build made them.
LibrarySettings DefaultLibrarySettings();

// Test seam: a check of the settings in force, run at every library start (Hivemesh_InitializeEX) before
// anything reaches a host. The test programs set one that fails a test whose library would reach a
// built-in host. Set before the library starts; none unless set.
using LibraryStartCheck = void (*)(const LibrarySettings& settings);
void SetLibraryStartCheckForTesting(LibraryStartCheck check);
// Runs the check, when one is set, on the settings in force.
void RunLibraryStartCheck();
