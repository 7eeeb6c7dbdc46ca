#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Unpacking of the skin archive: a ZIP archive of pictures that is unpacked into a private per-user
// folder and loaded picture by picture. Folder texts end with '/'.

// The private skin base folder (mode 0700): "$XDG_RUNTIME_DIR/tesvar-skin/" or, without a usable runtime
// folder, "$XDG_CACHE_HOME/tesvar-skin/" ("$HOME/.cache/tesvar-skin/"). Empty when none can be made.
std::string SkinBaseFolder();

// The skin folder of a game: the base folder plus the game code (made a single safe folder name) and '/'.
// Empty when no base folder can be made.
std::string SkinFolderFor(const std::string& gameCode);

// Makes the known skin pictures in `folder` writable again, so that unpacking can overwrite them. False only
// for an empty folder text; nothing is deleted.
bool PrepareSkinFolder(const std::string& folder);

// Unpacks every entry of the archive into `folder`. True when every entry was unpacked; a failed entry makes
// the result false while the others are still unpacked, unless the reader refused it, which ends the
// unpacking there.
bool ExtractSkinArchive(const std::string& folder, const void* data, std::int64_t size);

// The entry names of the archive in archive order. True when the archive could be opened.
bool ListSkinEntries(std::vector<std::string>& entries, const void* data, std::int64_t size);

// The picture in the file at `path`, decoded by its content; a null image when it cannot be read or decoded.
QImage LoadBitmapFile(const std::string& path);

// Unpacks the archive into `folder` or, when that fails, into its first sub-folder "0/" to "4/" that takes
// every entry (the last one all the same when none does). An archive whose entry the reader refuses (a
// hostile name, the archive limits passed) is unpacked into `folder` alone. Returns the folder used.
std::string UnpackSkinInto(const std::string& folder, const void* data, std::int64_t size);

// Unpacks the skin of `gameCode` into its skin folder and loads its pictures: entry name -> picture;
// a file that cannot be loaded gives a null image under its name.
std::map<QString, QImage> UnpackSkin(const QByteArray& archive, const QString& gameCode);
