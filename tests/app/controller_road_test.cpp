/*
 * Follows the controller's road at startup: library start, file-list download, size check of every
 * entry and skin download, until the dialog shows and a job can start. Further tests cover the
 * first run of the folder chooser, the way each engine outcome leads to the list and then the
 * skin, and a retry count kept for each kind of failure. For those failures the fifth attempt asks
 * the user, Retry allows five more, and Cancel at the tenth quits. An empty list quits without a
 * size check. Each test scripts events and results on the fake library before Start and then runs
 * the event loop until a condition holds or the application quits.
 */
#include "app/folder_dialog.h"
#include "app/registry_store.h"
#include "tests/app/controller_fixture.h"
#include "tests/support/temp_home.h"

#include <QApplication>
#include <QSettings>
#include <cstdlib>
#include <filesystem>

namespace app_test {
namespace {

using testing::ElementsAre;

// CRLF line ends and the blank line are skipped, so this gives two entries. The bare name gets the
// built-in list folder, and the full address is used as it stands.
const std::string kListWithAUrl = "a.bin\r\n\nhttp://cdn.example/b.exe\n";

TEST_F(ControllerTest, RoadFromLibraryStartToTheStartedJobAndTheSavedFolder) {
    ScriptWholeRoad(kListWithAUrl, 3000);
    Start();
    // The dialog stays hidden until the list, the size check and the skin have come in.
    ASSERT_FALSE(dialog_->isVisible());
    ASSERT_EQ(RunUntil([&] { return dialog_->isVisible(); }), LoopEnd::Met);

    const std::string listUrl = arguments_.fileListUrl;
    const std::string first = BuiltInFileListFolder() + "a.bin";
    // The library starts first, then the list download. The size check adds every entry before it
    // starts, and the skin comes last.
    EXPECT_THAT(library_.calls,
                ElementsAre("InitializeEX", "StartDataDownload " + listUrl, "AddContentLengthUrl " + first,
                            "AddContentLengthUrl http://cdn.example/b.exe", "StartContentLengthCheck",
                            "StartDataDownload " + arguments_.skinUrl));
    EXPECT_EQ(dialog_->size(), QSize(640, 380));
    Settle();
    // Before any file is done, the text names the first entry out of the two.
    EXPECT_EQ(Controller().Texts().currentFile, "[1/2]a.bin");
    EXPECT_EQ(Controller().Texts().downloadFolder, DownloadFolder());
    EXPECT_TRUE(Enabled(DialogButton::Start));
    EXPECT_FALSE(Enabled(DialogButton::Stop));
    EXPECT_FALSE(Enabled(DialogButton::Run));

    library_.calls.clear();
    Click(DialogButton::Start);
    const std::string folder = DownloadFolder();
    // Starting uses the same entries and the chosen download folder, and then locks the folder
    // button and the agreement box.
    EXPECT_THAT(library_.calls,
                ElementsAre("SetGameCode falmire", "CreateJob job1 code=(null) name=falmire",
                            "SetJobAnnounce job1", "AddJobFile job1 " + first + " " + folder + " (null) -1 1",
                            "AddJobFile job1 http://cdn.example/b.exe " + folder + " (null) -1 1",
                            "StartJob job1 1"));
    EXPECT_FALSE(Enabled(DialogButton::Start));
    EXPECT_TRUE(Enabled(DialogButton::Stop));
    EXPECT_FALSE(Enabled(DialogButton::Folder));
    EXPECT_FALSE(dialog_->AgreementBox()->isEnabled());
    EXPECT_EQ(Controller().Texts().percent, "0%");

    // The chosen folder is saved under the game code, with the value name escaped, in the file
    // that stands for the download path key.
    QSettings store(QString::fromStdString(RegistryKeyFile(kDownloadPathKey)), QSettings::IniFormat);
    EXPECT_EQ(
        store.value(QString::fromStdString(EscapeRegistryValueName("falmire"))).toString().toStdString(),
        folder);
}

// The first run of the folder button, which makes the default folder where it is missing.
class FirstRunFolderTest : public ControllerTest {
protected:
    // Shows the dialog, clicks the folder button and accepts the chooser as it opens, without a change: the
    // folder the chooser had selected.
    std::string ChooseWithoutAChange() {
        ScriptWholeRoad(kList);
        Start();
        EXPECT_EQ(RunUntil([&] { return dialog_->isVisible(); }), LoopEnd::Met);
        std::string preselected;
        // A zero-time shot runs inside the modal loop that the Click below starts, so it must be
        // queued before the click. If no chooser is active at that moment, preselected stays
        // empty.
        QTimer::singleShot(0, [&preselected] {
            if (auto* chooser = qobject_cast<FolderDialog*>(QApplication::activeModalWidget())) {
                preselected = chooser->selectedFolder();
                chooser->accept();
            }
        });
        Click(DialogButton::Folder);
        return preselected;
    }
};

// On a first run no "~/Download/" exists: the folder button makes the default folder with its parents,
// and the chooser opens with it selected, so that OK without a change keeps it.
TEST_F(FirstRunFolderTest, TheChooserSelectsTheDefaultFolderWhichItMade) {
    namespace fs = std::filesystem;
    const fs::path home = std::getenv("HOME");
    // With no "Download" folder under HOME, the run counts as a first run.
    ASSERT_FALSE(fs::exists(home / "Download"));

    const std::string preselected = ChooseWithoutAChange();

    EXPECT_EQ(DownloadFolder(), (home / "Download" / "falmire").string() + "/");
    // The chooser reports the folder without the trailing slash that DownloadFolder carries.
    EXPECT_EQ(preselected + "/", DownloadFolder());
    EXPECT_TRUE(fs::is_directory(DownloadFolder()));
    EXPECT_EQ(Controller().Texts().downloadFolder, DownloadFolder());
}

// "~/Download" as the user's own link (downloads kept on another disk): the first run makes "falmire/" below
// the link's target, and the chooser selects it.
TEST_F(FirstRunFolderTest, TheDefaultFolderIsMadeThroughTheUsersOwnLink) {
    namespace fs = std::filesystem;
    const fs::path home = std::getenv("HOME");
    const fs::path disk = test_support::currentHome().root() / "disk" / "downloads";
    fs::create_directories(disk);
    // "Download" becomes a link to another folder, and the default folder must be made inside the
    // link's target.
    fs::create_directory_symlink(disk, home / "Download");

    const std::string preselected = ChooseWithoutAChange();

    EXPECT_EQ(DownloadFolder(), (home / "Download" / "falmire").string() + "/");
    EXPECT_EQ(preselected + "/", DownloadFolder());
    // symlink_status does not follow a link at "falmire" itself, so this proves a real directory
    // was made beneath the target.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(disk / "falmire")));
    EXPECT_EQ(Controller().Texts().downloadFolder, DownloadFolder());
}

// The engine being ready, having failed, or its folder being unusable all start the road the same way:
// the list first, then the skin once the list is in.
TEST_F(ControllerTest, EveryEngineOutcomeRequestsTheListThenTheSkin) {
    // The road must continue in the same way whichever of the three engine outcomes arrives.
    for (std::uint32_t code :
         {HIVEMESH_EVENT_ENGINE_READY, HIVEMESH_EVENT_ENGINE_FAILED, HIVEMESH_EVENT_ENGINE_PATH_FAILED}) {
        SCOPED_TRACE(code);
        library_ = FakeHivemesh{};
        Start();
        // The list's data must be present before DATA_DONE, so that the list is read with entries.
        library_.data[arguments_.fileListUrl] = kListWithAUrl;
        Settle();
        library_.calls.clear();

        // The first engine event asks for the list.
        PostEvent(code);
        Settle();
        EXPECT_THAT(library_.calls, ElementsAre("StartDataDownload " + arguments_.fileListUrl));

        PostEvent(HIVEMESH_EVENT_DATA_DONE);
        Settle();
        library_.calls.clear();
        // With the list in, the same engine event asks for the skin instead.
        PostEvent(code);
        Settle();
        EXPECT_THAT(library_.calls, ElementsAre("StartDataDownload " + arguments_.skinUrl));
    }
}

// One failing step of the road: its script, the text of its question, the attempt counted per
// failure, and the calls between attempts.
struct RetryCase {
    const char* name;
    std::function<void(FakeHivemesh&, const DownloaderArguments&)> script;
    std::string question;
    // The call that is repeated once per failure.
    std::function<std::string(const DownloaderArguments&)> attempt;
    // Calls that each retry makes before the next attempt.
    std::vector<std::string> retryCalls;
};

// Lets the test framework print a case by its name rather than by its bytes.
void PrintTo(const RetryCase& retry, std::ostream* out) {
    *out << retry.name;
}

// An engine failure still leads to the list, and the list then arrives with the two entries.
void ListArrives(FakeHivemesh& library, const DownloaderArguments& arguments) {
    library.events["InitializeEX"] = {HIVEMESH_EVENT_ENGINE_FAILED};
    library.events["StartDataDownload " + arguments.fileListUrl] = {HIVEMESH_EVENT_DATA_DONE};
    library.data[arguments.fileListUrl] = kListWithAUrl;
}

// LibraryStart: the library fails to start, and the retry finalizes first. FileListCall and
// SkinCall: the download call is refused, and the retry stops, finalizes and starts the library
// again. FileListDownload and SkinDownload: the download reports failure, and the attempt is
// simply repeated. SizeCheck: every retry adds both entries again.
const RetryCase kRetryCases[] = {
    {"LibraryStart",
     [](FakeHivemesh& library, const DownloaderArguments&) {
         library.results["InitializeEX"] = {HIVEMESH_ERR_FAILED};
     },
     "HivemeshLib 초기화 실패.",
     [](const DownloaderArguments&) { return std::string("InitializeEX"); },
     {"Finalize"}},
    {"FileListCall",
     [](FakeHivemesh& library, const DownloaderArguments&) {
         library.events["InitializeEX"] = {HIVEMESH_EVENT_ENGINE_READY};
         library.results["StartDataDownload"] = {HIVEMESH_ERR_FAILED};
     },
     "HivemeshLib가 초기화되지 않아 파일 목록을 다운로드 할 수 없습니다.",
     [](const DownloaderArguments& arguments) { return "StartDataDownload " + arguments.fileListUrl; },
     {"StopDataDownload", "Finalize", "InitializeEX"}},
    {"SkinCall",
     [](FakeHivemesh& library, const DownloaderArguments& arguments) {
         ListArrives(library, arguments);
         library.events["StartContentLengthCheck"] = {HIVEMESH_EVENT_CONTENT_LENGTH_DONE};
         // The first StartDataDownload result (for the list) succeeds and the second (for the
         // skin) fails.
         library.results["StartDataDownload"] = {HIVEMESH_OK, HIVEMESH_ERR_FAILED};
     },
     "HivemeshLib가 초기화되지 않아 스킨 파일을 다운로드 할 수 없습니다.",
     [](const DownloaderArguments& arguments) { return "StartDataDownload " + arguments.skinUrl; },
     {"StopDataDownload", "Finalize", "InitializeEX"}},
    {"FileListDownload",
     [](FakeHivemesh& library, const DownloaderArguments& arguments) {
         library.events["InitializeEX"] = {HIVEMESH_EVENT_ENGINE_FAILED};
         library.events["StartDataDownload " + arguments.fileListUrl] = {HIVEMESH_EVENT_DATA_FAILED};
     },
     "파일 목록 다운로드에 실패하였습니다.",
     [](const DownloaderArguments& arguments) { return "StartDataDownload " + arguments.fileListUrl; },
     {}},
    {"SkinDownload",
     [](FakeHivemesh& library, const DownloaderArguments& arguments) {
         ListArrives(library, arguments);
         library.events["StartContentLengthCheck"] = {HIVEMESH_EVENT_CONTENT_LENGTH_DONE};
         library.events["StartDataDownload " + arguments.skinUrl] = {HIVEMESH_EVENT_DATA_FAILED};
     },
     "스킨 파일 다운로드에 실패하였습니다.",
     [](const DownloaderArguments& arguments) { return "StartDataDownload " + arguments.skinUrl; },
     {}},
    {"SizeCheck",
     [](FakeHivemesh& library, const DownloaderArguments& arguments) {
         ListArrives(library, arguments);
         library.events["StartContentLengthCheck"] = {HIVEMESH_EVENT_CONTENT_LENGTH_FAILED};
     },
     "다운로드 할 파일들의 크기 확인에 실패하였습니다.",
     [](const DownloaderArguments&) { return std::string("StartContentLengthCheck"); },
     {"AddContentLengthUrl " + BuiltInFileListFolder() + "a.bin",
      "AddContentLengthUrl http://cdn.example/b.exe"}},
};

// One instance of the retry test for each kind in kRetryCases.
class RetryPolicyTest : public ControllerTest, public testing::WithParamInterface<RetryCase> {};

// Four failures retry silently, the fifth asks; Retry goes on until the tenth asks again, and Cancel
// there ends the application.
TEST_P(RetryPolicyTest, FifthFailureAsksRetryGoesOnCancelQuits) {
    const RetryCase& retry = GetParam();
    retry.script(library_, arguments_);
    const std::string attempt = retry.attempt(arguments_);
    // Retry answers the fifth failure and Cancel the tenth.
    boxes_.Answer({MessageBoxAnswer::Retry, MessageBoxAnswer::Cancel});
    // Runs while each box is shown, checking that questions come only after a multiple of five
    // attempts.
    boxes_.whileShown = [&](const ScriptedMessageBoxes::Shown&) {
        EXPECT_EQ(library_.CountCalls(attempt) % 5, 0u) << "asked after " << library_.CountCalls(attempt);
    };
    Start();

    // The condition never holds, so the loop can end only when Cancel quits the application.
    EXPECT_EQ(RunUntil([] { return false; }), LoopEnd::Quit);
    EXPECT_EQ(library_.CountCalls(attempt), 10u);
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text, retry.question);
        EXPECT_EQ(box.caption, "Falmire Downloader");
        EXPECT_EQ(box.buttons, MessageBoxButtons::RetryCancel);
        EXPECT_EQ(box.icon, MessageBoxIcon::Error);
    }
    // Each retry's calls come between one attempt and the next.
    const auto first = std::find(library_.calls.begin(), library_.calls.end(), attempt);
    std::vector<std::string> between;
    // Collects the calls from just after the first attempt up to the second one.
    for (auto call = first + 1; call != library_.calls.end() && *call != attempt; ++call)
        between.push_back(*call);
    EXPECT_EQ(between, retry.retryCalls);
}

// Each instance is named after its case, for example
// Kinds/RetryPolicyTest.FifthFailureAsksRetryGoesOnCancelQuits/SizeCheck.
INSTANTIATE_TEST_SUITE_P(Kinds, RetryPolicyTest, testing::ValuesIn(kRetryCases),
                         [](const testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.name);
                         });

// The kinds count apart: three failed list downloads before the list arrives do not bring the skin's
// question forward.
TEST_F(ControllerTest, EachKindCountsItsOwnFailures) {
    ListArrives(library_, arguments_);
    // Three list failures and then success: four list attempts in all.
    library_.events["StartDataDownload " + arguments_.fileListUrl] = {
        HIVEMESH_EVENT_DATA_FAILED, HIVEMESH_EVENT_DATA_FAILED, HIVEMESH_EVENT_DATA_FAILED,
        HIVEMESH_EVENT_DATA_DONE};
    library_.events["StartContentLengthCheck"] = {HIVEMESH_EVENT_CONTENT_LENGTH_DONE};
    library_.events["StartDataDownload " + arguments_.skinUrl] = {HIVEMESH_EVENT_DATA_FAILED};
    boxes_.Answer({MessageBoxAnswer::Cancel});
    Start();

    EXPECT_EQ(RunUntil([] { return false; }), LoopEnd::Quit);
    EXPECT_THAT(boxes_.Texts(), ElementsAre("스킨 파일 다운로드에 실패하였습니다."));
    EXPECT_EQ(library_.CountCalls("StartDataDownload " + arguments_.fileListUrl), 4u);
    // The skin is asked about at its own fifth failure. With a shared count it would be asked at
    // its second, after 3 + 2 = 5 failures.
    EXPECT_EQ(library_.CountCalls("StartDataDownload " + arguments_.skinUrl), 5u);
}

TEST_F(ControllerTest, AListWithoutEntriesTellsAndQuits) {
    // Whitespace-only lines count as no entries, so the list is empty.
    ScriptWholeRoad(" \r\n\r\n");
    Start();
    EXPECT_EQ(RunUntil([] { return false; }), LoopEnd::Quit);
    EXPECT_THAT(boxes_.Texts(), ElementsAre("파일 목록에 다운로드 할 파일 주소가 없습니다."));
    // With nothing to measure, the size check never starts.
    EXPECT_EQ(library_.CountCalls("StartContentLengthCheck"), 0u);
}

} // namespace
} // namespace app_test
