/*
 * Builds the engine update files below an output folder. writeEngineUpdate reads the stamped
 * program's version and maps the manifest URL's path onto a file below `out`. It zips the program
 * into an archive beside that file, then digests and signs the archive's bytes as read back from
 * disk. The signature, the digest file and last the manifest follow; engineManifestText builds the
 * manifest text from URLs in the manifest's own folder. Every file is read and written in binary,
 * and the first failed step ends the chain with false.
 */
#include "tools/sample_content/engine_update_files.h"

#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/update/block_digest.h"
#include "hivemesh/engine/update/engine_version.h"
#include "tools/sample_content/zip_writer.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

namespace sample_content {

namespace {

constexpr char kArchiveName[] = "RAZUrezuzorV32.zip";
constexpr char kDigestName[] = "RAZUrezuzorV32.zip.md4";
constexpr char kSignatureName[] = "RAZUrezuzorV32.zip.p7s";

// The path of an http URL ("/a/b.xml" of "http://host:port/a/b.xml"); empty when there is none.
std::string urlPath(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (url.rfind(scheme, 0) != 0)
        return {};
    const std::size_t slash = url.find('/', scheme.size());
    return slash == std::string::npos ? std::string() : url.substr(slash);
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened yields an empty string, just like an
    // empty file.
    return {std::istreambuf_iterator<char>(in), {}};
}

bool writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close() flushes, so a failed flush shows up in the stream state that is returned here, along
    // with a failed open or write.
    return static_cast<bool>(out);
}

} // namespace

std::string engineManifestText(const std::string& archiveUrl, const std::string& digestUrl,
                               const std::string& version) {
    // The same url/hash attribute pair goes into both the engine program's element and the <all>
    // element.
    const std::string archive = "url=\"" + archiveUrl + "\" hash=\"" + digestUrl + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updater>\n  <file>\n    <" +
           std::string(ENGINE_FILE_NAME) + " " + archive + " ver=\"" + version +
           "\"/>\n  </file>\n  <all>\n    <all " + archive + "/>\n  </all>\n</updater>\n";
}

bool writeEngineUpdate(const std::filesystem::path& out, const std::string& manifestUrl,
                       const std::filesystem::path& engineProgram, const SigningIdentity& signer) {
    std::string version;
    const std::string path = urlPath(manifestUrl);
    // path.size() < 2 rejects both an empty path and a bare "/", neither of which names a file
    // below `out`.
    if (!GetFileVersionString(engineProgram, version) || version.empty() || path.size() < 2)
        return false;
    // The leading '/' is dropped so the path joins below `out` rather than replacing it:
    // "/u/m.xml" becomes out/u/m.xml.
    const std::filesystem::path manifest = out / path.substr(1);
    const std::filesystem::path folder = manifest.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return false;

    {
        // The writer lives in its own scope, so the archive is closed and complete before its
        // bytes are read back for the digest and the signature.
        ZipWriter archive(folder / kArchiveName);
        if (!archive.add(ENGINE_FILE_NAME, readBytes(engineProgram)) || !archive.close())
            return false;
    }
    const std::string archive = readBytes(folder / kArchiveName);
    const std::vector<std::uint8_t> digest =
        MakeBlockDigest(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    const std::optional<std::vector<std::uint8_t>> signature = signDetached(signer, archive);
    const std::string folderUrl = manifestUrl.substr(0, manifestUrl.rfind('/') + 1);
    // Short-circuits: a failed signing writes nothing more, and the manifest is written only after
    // the signature and digest files are in place.
    return signature &&
           writeBytes(folder / kSignatureName,
                      {reinterpret_cast<const char*>(signature->data()), signature->size()}) &&
           writeBytes(folder / kDigestName, {reinterpret_cast<const char*>(digest.data()), digest.size()}) &&
           writeBytes(manifest,
                      engineManifestText(folderUrl + kArchiveName, folderUrl + kDigestName, version));
}

} // namespace sample_content
