#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CDownloadFileList;
class CXMLElement;

// The engine update manifest, an XML document read with CXMLParserTesvar:
//
//   <anything>
//     <file>
//       <RAZUrezuzorV32.exe url="archive URL" hash="digest file URL" ver="version text"/>
//       ... one child per update file, named by the file's name
//     </file>
//     <all><all url="archive of every file" hash="its digest file URL"/></all>
//   </anything>
//
// Element names compare without regard to case, attribute names exactly. The steps below run on the
// worker thread that delivered the manifest (see CDownloadFileList::OnManifestData).

// The widths of the values as read, their NUL included. A longer value is refused: it reads as missing.
constexpr std::size_t MANIFEST_URL_FIELD = 256;     // "url" and "hash"
constexpr std::size_t MANIFEST_VERSION_FIELD = 128; // "ver"

struct ManifestEntry {
    std::string url;       // empty when missing or too long
    std::string digestUrl; // the "hash" attribute; empty when missing or too long
};

// The archive kind by the URL's extension: the text after its last '.' (not the first character),
// lower-cased: "7z" gives ARCHIVE_KIND_7Z, "zip" ARCHIVE_KIND_ZIP, anything else ARCHIVE_KIND_OTHER.
std::uint32_t GetArchiveKind(const std::string& url);

// Whether the engine folder exists or could be made.
bool EnsureEngineFolder();

// "ver" of the engine program's entry under "file"; empty when missing or too long.
std::string ReadManifestVersion(const CXMLElement* root);
// "url" and "hash" of the entry `name` under "file".
ManifestEntry ReadFileEntry(const CXMLElement* root, const std::string& name);
// "url" and "hash" of "all" / "all".
ManifestEntry ReadAllEntry(const CXMLElement* root);
// The number of entries under "file".
std::uint32_t CountManifestFiles(const CXMLElement* root);

// Splits `path` after its last '/': the folder keeps the '/', the name is the rest.
void SplitPath(const std::string& path, std::string& folder, std::string& name);

// Logs the installed engine version against `manifestVersion` and adds what needs updating to `list`:
// with different versions (exact comparison) `path` and `companionPath`, both without a test; with equal
// ones `path` only when no file is there, and `companionPath` only when it is not empty.
void CollectUpdateFiles(std::vector<std::string>& list, const std::string& manifestVersion,
                        const std::string& path, const std::string& companionPath);
// CollectUpdateFiles for the engine program (no companion unless a test set one), then the log line with
// the count.
std::vector<std::string> BuildUpdateList(const std::string& manifestVersion);
// Test seam: the companion path that BuildUpdateList passes on (empty, the built-in, for none), so that a
// manifest can list two archives. Set while no update runs.
void SetUpdateCompanionForTesting(const std::string& path);

// Lists the archives for `updateList`: the "all" archive when the list has as many entries as "file"
// has children, else each non-empty entry's own archive. False when an entry has no URL (archives listed
// for earlier entries stay listed); true otherwise, also when nothing was listed.
bool AddUpdateFiles(CDownloadFileList& list, const CXMLElement* root,
                    const std::vector<std::string>& updateList);
// Lists the "all" archive for the engine program into the engine folder; false when it has no URL.
bool AddAllArchive(CDownloadFileList& list, const CXMLElement* root);
