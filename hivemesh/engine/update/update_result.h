#pragma once

#include "hivemesh/engine/extract/archive_extraction.h"

#include <cstdint>

// The outcome of one downloaded body of the engine update (the manifest or an update archive), as the
// update downloader receives it. 0 and 6 count as done; 5 and 7 end the update without starting the
// engine; every other value is a failed try of that file.
constexpr std::uint32_t UPDATE_RESULT_DONE = 0;
constexpr std::uint32_t UPDATE_RESULT_UNKNOWN_URL =
    1; // the body's URL is neither the digest's nor the archive's
constexpr std::uint32_t UPDATE_RESULT_EMPTY_BODY = 2;   // no body, or a body of 0 bytes
constexpr std::uint32_t UPDATE_RESULT_BAD_MANIFEST = 3; // no version, or an entry to update without a URL
constexpr std::uint32_t UPDATE_RESULT_DIGEST_MISMATCH =
    4; // the archive does not match its digest, or none is held
constexpr std::uint32_t UPDATE_RESULT_EXTRACT_FAILED =
    EXTRACT_UPDATE_FAILED; // 5: not a 7z or ZIP, or unpacking failed
constexpr std::uint32_t UPDATE_RESULT_EXTRACT_PARTIAL =
    EXTRACT_UPDATE_PARTIAL; // 6: done, success flag cleared
constexpr std::uint32_t UPDATE_RESULT_NO_ENGINE_FOLDER =
    7; // the engine folder neither exists nor can be made
constexpr std::uint32_t UPDATE_RESULT_SIGNATURE_REFUSED =
    8; // the archive carries no signature of our publisher: refused as a digest mismatch is
constexpr std::uint32_t UPDATE_RESULT_VERSION_REFUSED =
    9; // the engine program in the archive is not the version the manifest announced: refused as a bad
       // signature is
