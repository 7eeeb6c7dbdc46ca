#include "app/hivemesh_api.h"
#include "port/network_state.h"
#include "tests/app/controller_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/loopback_http_server.h"

#include <QTimer>
#include <cstdlib>
#include <filesystem>

namespace app_test {
namespace {

class ConnectedNetwork : public port::NetworkStateSource {
public:
    bool isConnected() override { return true; }
};

// The whole application against the real library and a loopback content server: the list, the size check
// and the skin arrive, Start downloads both listed files into the default folder, completion enables Run,
// and Close ends the dialog, which stops the library.
TEST(EndToEndTest, DownloadsATwoFileListIntoTheDefaultFolder) {
    qtApp();
    ConnectedNetwork network;
    port::setNetworkStateSourceForTesting(&network);

    test_support::LoopbackHttpServer server;
    const std::string first = std::string(300000, 'a') + "end of the first file";
    const std::string installer = "MZ" + std::string(70000, 'b');
    server.addContent("/files/data.pak", first);
    server.addContent("/files/setup.exe", installer);
    server.addContent("/GAMEINSTALL/filelist.txt",
                      server.url("/files/data.pak") + "\r\n" + server.url("/files/setup.exe") + "\r\n");
    server.addContent("/GAMEINSTALL/skin_img.zip", "PK\x05\x06" + std::string(18, '\0'));
    // The engine's update manifest is missing there: no engine is installed, its launch fails (event 521)
    // and the files come over plain HTTP.
    test_support::HermeticLibrary hosts;
    LibrarySettings settings = hosts.Settings();
    settings.updateManifestUrl = server.url("/no-engine-update.xml");
    hosts.Apply(settings);

    DownloaderArguments arguments = ApplyArgumentDefaults(CCommandLineInfoParser{});
    arguments.fileListUrl = server.url("/GAMEINSTALL/filelist.txt");
    arguments.skinUrl = server.url("/GAMEINSTALL/skin_img.zip");

    LibraryHivemeshApi library;
    ScriptedMessageBoxes boxes;
    CRAZUrezuzorerDlg dialog(arguments, "e2e - Falmire Downloader", library, &boxes);

    // Plays the user: Start once the window shows, Close once Run is enabled; gives up after a minute.
    bool started = false;
    bool completed = false;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!started && dialog.isVisible() && dialog.Button(DialogButton::Start)->isEnabled()) {
            started = true;
            dialog.Button(DialogButton::Start)->click();
        } else if (started && !completed && dialog.Button(DialogButton::Run)->isEnabled()) {
            completed = true;
            dialog.Button(DialogButton::Close)->click();
        }
    });
    user.start();
    bool timedOut = false;
    QTimer::singleShot(60000, [&] {
        timedOut = true;
        QCoreApplication::exit(0);
    });

    const int result = dialog.DoModal();
    port::setNetworkStateSourceForTesting(nullptr);

    ASSERT_FALSE(timedOut) << "started " << started << ", boxes " << boxes.Boxes().size();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().front();
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Download" / "falmire";
    EXPECT_EQ(dialog.Controller().Texts().downloadFolder, folder.string() + "/");
    EXPECT_TRUE(test_support::ReadFileBytes(folder / "data.pak") == first);
    EXPECT_TRUE(test_support::ReadFileBytes(folder / "setup.exe") == installer);
    EXPECT_EQ(dialog.Controller().InstallerPath(), (folder / "setup.exe").string());
    EXPECT_EQ(dialog.Controller().Texts().percent, "100%");
    EXPECT_EQ(server.requestCount("/GAMEINSTALL/filelist.txt"), 1u);
    EXPECT_EQ(server.requestCount("/GAMEINSTALL/skin_img.zip"), 1u);
}

} // namespace
} // namespace app_test
