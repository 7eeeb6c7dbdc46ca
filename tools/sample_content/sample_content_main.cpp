// Writes the sample content of the downloader's development runs into a folder:
//   <out>/GAMEINSTALL/filelist.txt   the file list, absolute and relative lines
//   <out>/GAMEINSTALL/<files>        the files it names, the installer "setup.exe" last
//   <out>/GAMEINSTALL/skin_img.zip   every picture of the window's skin (lossless, under ".jpg" names)
//   <out>/Agree.htm                  the consent page that the consent text's link opens
//   <out>/<manifest URL's path>      the engine update manifest, beside it the engine program's archive,
//                                    its digest file and its signature by the given code-signing
//                                    certificate and key

#include "hivemesh/engine/library_settings.h"
#include "tools/sample_content/engine_update_files.h"
#include "tools/sample_content/game_files.h"
#include "tools/sample_content/skin_archive_writer.h"

#include <QGuiApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: falmire-sample-content --out <folder> --folder-url "
                               "<http://host:port/GAMEINSTALL/> --engine-program <stamped program> "
                               "--engine-signer <certificate PEM> --engine-signer-key <key PEM> "
                               "[--manifest-url <engine update manifest URL>] [--absolute-only]";

struct Options {
    std::filesystem::path out;
    std::string folderUrl;
    std::filesystem::path engineProgram;
    std::filesystem::path engineSigner;
    std::filesystem::path engineSignerKey;
    // The library's built-in one unless given.
    std::string manifestUrl = DefaultLibrarySettings().updateManifestUrl;
    bool absoluteOnly = false;
};

std::optional<Options> parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (name == "--out" && hasValue)
            options.out = arguments[++i];
        else if (name == "--folder-url" && hasValue)
            options.folderUrl = arguments[++i];
        else if (name == "--engine-program" && hasValue)
            options.engineProgram = arguments[++i];
        else if (name == "--engine-signer" && hasValue)
            options.engineSigner = arguments[++i];
        else if (name == "--engine-signer-key" && hasValue)
            options.engineSignerKey = arguments[++i];
        else if (name == "--manifest-url" && hasValue)
            options.manifestUrl = arguments[++i];
        else if (name == "--absolute-only")
            options.absoluteOnly = true;
        else
            return std::nullopt;
    }
    if (options.out.empty() || options.folderUrl.empty() || options.folderUrl.back() != '/' ||
        options.engineProgram.empty() || options.engineSigner.empty() || options.engineSignerKey.empty())
        return std::nullopt;
    return options;
}

// A placeholder: whoever deploys the downloader supplies the real consent page.
constexpr char kConsentPage[] = "<!DOCTYPE html>\n<html lang=\"ko\">\n<head><meta "
                                "charset=\"utf-8\"><title>정보 수집 동의</title></head>\n"
                                "<body>\n<h1>정보 수집 및 이용 동의 (예시)</h1>\n"
                                "<p>다운로드 프로그램이 수집하는 정보와 그 이용 목적을 안내하는 자리입니다. "
                                "프로그램을 배포하는 회사가 실제 내용을 넣습니다.</p>\n</body>\n</html>\n";

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // Drawing text needs a GUI application, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    const std::filesystem::path folder = options->out / "GAMEINSTALL";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    if (!sample_content::writeGameFiles(folder) ||
        !writeText(folder / "filelist.txt",
                   sample_content::fileListText(options->folderUrl, options->absoluteOnly))) {
        std::fprintf(stderr, "cannot write the game files into %s\n", folder.c_str());
        return 1;
    }
    if (!writeText(options->out / "Agree.htm", kConsentPage)) {
        std::fprintf(stderr, "cannot write %s\n", (options->out / "Agree.htm").c_str());
        return 1;
    }
    if (!sample_content::writeSkinArchive(folder / "skin_img.zip")) {
        std::fprintf(stderr, "cannot write %s\n", (folder / "skin_img.zip").c_str());
        return 1;
    }
    const sample_content::SigningIdentity signer{readText(options->engineSigner),
                                                 readText(options->engineSignerKey)};
    if (!sample_content::writeEngineUpdate(options->out, options->manifestUrl, options->engineProgram,
                                           signer)) {
        std::fprintf(stderr, "cannot write the engine update for %s from %s\n", options->manifestUrl.c_str(),
                     options->engineProgram.c_str());
        return 1;
    }
    return 0;
}
