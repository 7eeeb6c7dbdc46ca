#pragma once

// Built-in values of the downloader. The URLs are build settings: a distributor sets the real content
// host when building; the defaults name the bundled sample content server on loopback.

// The default of argument 1; its folder also resolves the relative entries of every file list, and the
// single-instance lock is named from it.
const char* BuiltInFileListUrl();

// The default of argument 6.
const char* BuiltInSkinUrl();

// The consent page that the link of the consent text opens.
const char* ConsentPageUrl();

// Defaults of the other positional arguments.
inline constexpr char kDefaultGameCode[] = "falmire";
inline constexpr char kDefaultSiteCode[] = "lubro_korea";
inline constexpr char kDefaultGameFolderCode[] = "falmire";
inline constexpr char kDefaultDownloadMode[] = "2";
