/*
 * Builds a signed PE test setup on disk by running the openssl and osslsigncode command-line
 * tools. It writes the unsigned image and makes two self-signed EC roots. It issues a code-signing
 * certificate from the TestRoot CA and signs the image with that certificate. The steps must run
 * in this order because each command reads files the earlier ones wrote. A failed ASSERT_EQ in Run
 * returns only from Run, so later commands still run after the test is marked failed.
 */
#include "tests/support/signed_pe_fixture.h"

#include "tools/sample_content/tiny_program.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace test_support {
namespace {

// Runs a tool from a fixed command line over paths of the test's own folder.
void Run(const std::string& command) {
    // Output is thrown away, so only the exit status counts. std::system returns the wait status,
    // which is 0 only when the shell exited with 0.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Writes name.key (unencrypted, because of -nodes) and name.pem into folder. The result is a
// self-signed P-256 root valid for 3 days whose common name equals the file name. The CA:TRUE and
// keyCertSign extensions let it issue the signer below.
void MakeCa(const std::filesystem::path& folder, const std::string& name) {
    const std::string base = (folder / name).string();
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + base +
        ".key' -out '" + base + ".pem' -days 3 -subj /CN=" + name +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

} // namespace

std::vector<unsigned char> TinyPeImage() {
    return sample_content::tinyProgramImage();
}

std::vector<unsigned char> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

SignedPeFixture MakeSignedPeFixture(const std::filesystem::path& folder) {
    SignedPeFixture fixture;
    fixture.folder = folder;
    std::filesystem::create_directories(folder);
    fixture.unsignedImage = folder / "unsigned.exe";
    fixture.signedImage = folder / "signed.exe";
    // These names match what MakeCa writes for "TestRoot" and "OtherRoot" below.
    fixture.trustedRoots = folder / "TestRoot.pem";
    fixture.unknownRoots = folder / "OtherRoot.pem";
    WriteBytes(fixture.unsignedImage, TinyPeImage());

    MakeCa(folder, "TestRoot");
    MakeCa(folder, "OtherRoot");
    const std::string dir = folder.string() + "/";
    {
        // The stream lives in its own block so the file is flushed and closed before openssl x509
        // reads it as -extfile.
        std::ofstream extensions(folder / "signer.ext");
        extensions << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=codeSigning\n";
    }
    Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + dir +
        "signer.key' -out '" + dir + "signer.csr' -subj /CN=TestSigner");
    // Signs the request with TestRoot for 2 days, inside the root's 3. -CAcreateserial makes the
    // serial file that openssl needs next to the CA.
    Run("openssl x509 -req -in '" + dir + "signer.csr' -CA '" + dir + "TestRoot.pem' -CAkey '" + dir +
        "TestRoot.key' -CAcreateserial -days 2 -extfile '" + dir + "signer.ext' -out '" + dir +
        "signer.pem'");
    // Only signer.pem is embedded, so checking the signature needs trustedRoots as the anchor.
    Run("osslsigncode sign -h sha256 -certs '" + dir + "signer.pem' -key '" + dir + "signer.key' -in '" +
        fixture.unsignedImage.string() + "' -out '" + fixture.signedImage.string() + "'");
    return fixture;
}

} // namespace test_support
