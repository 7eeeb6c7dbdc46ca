#pragma once

#include <string>

// The file name of the download engine program in the engine folder.
inline constexpr char ENGINE_FILE_NAME[] = "RAZUrezuzorV32.exe";

// The library's folders. Every path ends with '/'.
class IGetPath {
public:
    virtual ~IGetPath() = default;
    // The user's application-data folder followed by "Tesvar/"; the relative "Tesvar/" when that folder
    // cannot be determined.
    virtual void GetBasePath(std::string& out) const = 0;
    // The base folder followed by "razUrezuzorV32/": the engine program, its update files and the log.
    virtual void GetEnginePath(std::string& out) const = 0;
    // The engine folder followed by the engine file name.
    virtual void GetEngineExePath(std::string& out) const = 0;
};

class CGetPath_V32 final : public IGetPath {
public:
    constexpr CGetPath_V32() = default;
    void GetBasePath(std::string& out) const override;
    void GetEnginePath(std::string& out) const override;
    void GetEngineExePath(std::string& out) const override;
};

// The library's one folder helper; it holds no state, so any thread may use it.
extern const CGetPath_V32 g_GetPath;
