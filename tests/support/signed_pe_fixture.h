#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A tiny PE32 program and its copy signed with a code-signing certificate of a test CA, all made at test
// time in a folder of the test's temporary home. A second, unrelated CA stands for an unknown root.
struct SignedPeFixture {
    std::filesystem::path folder;
    std::filesystem::path unsignedImage;
    std::filesystem::path signedImage;
    std::filesystem::path trustedRoots; // the CA that issued the signing certificate
    std::filesystem::path unknownRoots; // a CA that issued nothing here
};

// Makes the fixture in `folder` (created). Fails the calling test when a tool fails.
SignedPeFixture MakeSignedPeFixture(const std::filesystem::path& folder);

// The bytes of the tiny unsigned PE32 image: headers, one section with a few instructions.
std::vector<unsigned char> TinyPeImage();

// Reads a whole file.
std::vector<unsigned char> ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::vector<unsigned char>& bytes);

} // namespace test_support
