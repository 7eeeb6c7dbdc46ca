#pragma once

#include <string>
#include <vector>

// Where an entry extracted to a path goes. The part of the target that the caller chose (its folder, made
// when missing) is trusted; the part that came from the archive (the entry's name at the end of the target)
// is made folder by folder without following any link, so that an entry never lands outside the caller's
// folder.
class ZipTargetPath {
public:
    // `target` is the caller's path, relative ones resolved against `baseFolder` (ending with '/');
    // `entryName` is the entry's sanitised name.
    ZipTargetPath(const std::string& target, const std::string& entryName, const std::string& baseFolder);

    // Makes every folder of the target, the last part included. False when one cannot be made or is a link.
    bool MakeFolders() const;
    // Makes the folders and creates (or truncates) the file itself with O_NOFOLLOW; -1 on failure.
    int CreateFile(bool readOnly) const;

private:
    // Opens the trusted folder and walks `count` parts of the archive's part below it; -1 on failure.
    int OpenFolderOfParts(std::size_t count) const;

    std::string m_trustedFolder;
    std::vector<std::string> m_parts;
};
