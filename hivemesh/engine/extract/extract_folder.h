#pragma once

#include "port/archive/archive_limits.h"
#include "port/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The folder an archive is unpacked into, and the files written below it. Everything happens relative to
// the folder's open descriptor, so the process's current folder is neither used nor changed (other
// threads rely on it), and nothing is reached through a link:
//  - entry names are reduced the way the ZIP reader reduces them (drive prefixes, leading separators and
//    parent steps dropped), and a name with a control character or nothing left is refused;
//  - sub-folders are made and opened one component at a time with O_NOFOLLOW, so a link in the way
//    fails the entry instead of leading elsewhere;
//  - a file is written to a private temporary name beside its target and renamed over it when complete,
//    so a link of that name is replaced (never followed), a running program can be replaced, and a
//    failed entry leaves the file that was there before;
//  - files get mode 0644, or 0755 when their first bytes make them a program here (an ELF image or a
//    "#!" script: archives made on Windows carry no execute bit); the read-only bit takes the write bits
//    away; no set-id or sticky bit is ever set;
//  - the archive's limits are kept: entries counted as they come, file bytes counted as they are written.
// One thread uses an object at a time.

// The outcome of one step of an extraction.
enum class ExtractStep {
    Done,
    Refused,    // the entry breaks a rule above or the archive's limits: nothing of it was written
    FileFailed, // a folder or file could not be made, written or moved into place
};

class ExtractFolder;

// One file being written. Dropping it before Commit removes what was written.
class ExtractFile {
public:
    // Made by ExtractFolder::CreateFile: the temporary file `file`, named `temporaryName` in `folder`, that
    // becomes `name` there.
    ExtractFile(ExtractFolder& owner, port::UniqueFd folder, std::string temporaryName, std::string name,
                port::UniqueFd file);
    ExtractFile(const ExtractFile&) = delete;
    ExtractFile& operator=(const ExtractFile&) = delete;
    ~ExtractFile();

    // The descriptor of the temporary file, for writers that take one (the ZIP reader).
    int Fd() const { return m_file.get(); }
    // Writes `size` bytes at the end; Refused when they would pass the archive's byte limit.
    ExtractStep Append(const void* data, std::size_t size);
    // Gives the file its mode and moves it into place, replacing what was there. Refused when the bytes
    // written through Fd() pass the archive's byte limit.
    ExtractStep Commit(bool readOnly);

private:
    ExtractFolder& m_owner;
    port::UniqueFd m_folder; // the folder that holds the file
    std::string m_temporaryName;
    std::string m_name;
    port::UniqueFd m_file;
    std::uint64_t m_written = 0;
    bool m_committed = false;
};

class ExtractFolder {
public:
    // Makes the folder `path` with its parents when missing and opens it as the target folder.
    ExtractFolder(const std::string& path, const ArchiveLimits& limits);

    bool IsOpen() const { return m_folder.valid(); }

    // Counts one more entry; Refused once there are more than the limit allows.
    ExtractStep CountEntry();
    // Makes the folders of `entryName` (a folder entry's name), every component included; a name of which
    // nothing is left names the target folder itself.
    ExtractStep MakeFolders(const std::string& entryName);
    // Starts the file `entryName`, making its folders. `declaredSize` is the size the archive gives, when
    // it gives one: a size beyond what the byte limit leaves is refused before anything is written.
    ExtractStep CreateFile(const std::string& entryName, std::optional<std::uint64_t> declaredSize,
                           std::unique_ptr<ExtractFile>& out);

private:
    friend class ExtractFile;

    // The components of the reduced name (none when nothing is left of it); nothing when it is refused.
    static std::optional<std::vector<std::string>> SafeParts(const std::string& entryName);
    // Opens the folder made of `parts[0..count)` below the target, making what is missing.
    port::UniqueFd OpenSubFolder(const std::vector<std::string>& parts, std::size_t count) const;
    port::UniqueFd m_folder;
    ArchiveBudget m_budget; // entries seen and bytes of the files committed so far
};
