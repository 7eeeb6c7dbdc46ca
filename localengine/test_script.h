#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

// The engine's test mode: failures that tests script, given as actions separated by ';'
// (HIVEMESH_ENGINE_TEST, engine_settings.h):
//
//   fail-file=<name>      a file of that name fails without being downloaded (may be given several times)
//   fail-job=<reason>     every job fails with that reason right after it started (CDNLC_JOB_FAILED)
//   disk-full             every job reports disk full (CDNLC_JOB_ERROR type 1) when its first file would
//                         begin, and holds there until it is stopped
//   resume-query          every job added anew asks whether to continue its partly downloaded files
//                         (CDNLC_RESUME_QUERY) and waits for the answer before it downloads
//   close-after-ms=<n>    every client connection is closed n milliseconds after it was accepted
//   unknown-message       after each job started, a message the library does not know (id 99) follows
//   network-blip          after each job started, the network lost (CDNLC_NETWORK_LOST) and the network
//                         restored (CDNLC_NETWORK_RESTORED) messages follow
//   claim-files           every file is reported complete without being downloaded, as an engine that
//                         lost its files would
struct TestScript {
    std::set<std::string> failedFiles;
    std::optional<std::string> jobFailure;
    bool diskFull = false;
    bool resumeQuery = false;
    std::optional<std::chrono::milliseconds> closeAfter;
    bool unknownMessage = false;
    bool networkBlip = false;
    bool claimFiles = false;
};

// The message id the test mode sends as its unknown message.
inline constexpr std::uint16_t kTestUnknownMessageId = 99;

// Parses a script; an empty text is the normal mode (no action). False with `error` set for an action it
// does not know or a value that does not fit.
bool ParseTestScript(const std::string& text, TestScript& script, std::string& error);
