#include "app/loading_dialog.h"
#include "port/launcher.h"
#include "tests/app/controller_fixture.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/signed_pe_fixture.h"
#include "tests/support/temp_home.h"

#include <QApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

namespace app_test {
namespace {

namespace fs = std::filesystem;

// Starts nothing; records the files it was asked to start. The started installer becomes ready only when
// the test says so.
class HeldLauncher : public port::Launcher {
public:
    class HeldProcess : public port::StartedProcess {
    public:
        explicit HeldProcess(std::shared_future<void> ready) : ready_(std::move(ready)) {}
        port::ReadyWait waitUntilReady(std::chrono::milliseconds limit) override {
            return ready_.wait_for(limit) == std::future_status::ready ? port::ReadyWait::Ready
                                                                       : port::ReadyWait::TimedOut;
        }

    private:
        std::shared_future<void> ready_;
    };

    std::unique_ptr<port::StartedProcess> shellExecute(const std::string&, const std::string& file,
                                                       const std::vector<std::string>&,
                                                       std::uint32_t&) override {
        std::lock_guard lock(mutex_);
        files_.push_back(file);
        return std::make_unique<HeldProcess>(ready_);
    }
    std::unique_ptr<port::StartedProcess> createProcess(const std::string&, const std::vector<std::string>&,
                                                        std::uint32_t& error) override {
        error = port::kErrorAccessDenied;
        return nullptr;
    }

    std::vector<std::string> Files() const {
        std::lock_guard lock(mutex_);
        return files_;
    }
    void MakeReady() { readyPromise_.set_value(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> files_;
    std::promise<void> readyPromise_;
    std::shared_future<void> ready_ = readyPromise_.get_future().share();
};

// A box on the launch thread that stays open until the test lets it go; then, as a modal box does, it runs
// a step on the GUI thread and waits there until that step has run.
class HeldBox {
public:
    // Launch thread, while the box is shown. The hold ends by itself after a generous bound, so that a test
    // that never lets go fails instead of hanging.
    void Show() {
        shown_.store(true);
        released_.wait_for(kHoldLimit);
        QMetaObject::invokeMethod(
            qApp, [this] { stepRan_.store(true); }, Qt::BlockingQueuedConnection);
    }

    bool Shown() const { return shown_.load(); }
    void Release() { releasePromise_.set_value(); }
    bool StepRan() const { return stepRan_.load(); }

private:
    static constexpr std::chrono::seconds kHoldLimit{10};

    std::atomic<bool> shown_{false};
    std::atomic<bool> stepRan_{false};
    std::promise<void> releasePromise_;
    std::shared_future<void> released_ = releasePromise_.get_future().share();
};

class ControllerInstallTest : public ControllerTest {
protected:
    static void SetUpTestSuite() {
        signed_ =
            test_support::MakeSignedPeFixture(test_support::currentHome().suiteFolder() / "controller-pe");
    }

    ControllerInstallTest() { port::setLauncherForTesting(&launcher_); }
    ~ControllerInstallTest() override {
        dialog_.reset();
        port::setLauncherForTesting(nullptr);
    }

    // Runs a one-file download to its end, with `installer` as the downloaded file, and points the
    // installer check at the test's roots.
    void CompleteDownloadOf(const fs::path& installer) {
        StartJobWithList("setup.exe\n");
        library_.fileDoneTexts.push_back("http://127.0.0.1/setup.exe," + installer.string());
        PostEvent(HIVEMESH_EVENT_FILE_DONE, Controller().Job());
        PostEvent(HIVEMESH_EVENT_JOB_COMPLETE, Controller().Job());
        Settle();
        ASSERT_TRUE(Controller().IsComplete());
        ASSERT_EQ(Controller().InstallerPath(), installer.string());
        InstallerLaunchSettings settings;
        settings.trustedRootsFile = signed_.trustedRoots;
        settings.privateCopyParent = (test_support::currentHome().root() / "private").string();
        settings.readyWaitLimit = 20s;
        Controller().SetInstallerLaunchSettings(settings);
    }

    static fs::path Downloaded(const fs::path& source) {
        const fs::path file = test_support::currentHome().root() / "downloads" / "setup.exe";
        fs::create_directories(file.parent_path());
        fs::copy_file(source, file, fs::copy_options::overwrite_existing);
        return file;
    }

    static bool LoadingDialogShown() {
        return dynamic_cast<CNowLoading*>(QApplication::activeModalWidget()) != nullptr;
    }

    static inline test_support::SignedPeFixture signed_;
    HeldLauncher launcher_;
    // Outlives the launch thread: the fixture ends the dialog, which joins that thread, before its members
    // go.
    HeldBox heldBox_;
};

TEST_F(ControllerInstallTest, RunStartsTheSignedInstallerUnderTheLoadingDialogAndQuits) {
    CompleteDownloadOf(Downloaded(signed_.signedImage));
    Click(DialogButton::Run);
    Click(DialogButton::Run);

    // The installer is started while the loading dialog shows (its modal loop runs this check); Close is
    // refused meanwhile.
    bool sawLoading = false;
    EXPECT_EQ(RunUntil([&] {
                  if (!sawLoading && LoadingDialogShown() && launcher_.Files().size() == 1) {
                      sawLoading = true;
                      Controller().OnCloseClicked();
                      launcher_.MakeReady();
                  }
                  return false;
              }),
              LoopEnd::Quit);
    EXPECT_TRUE(sawLoading);
    EXPECT_THAT(boxes_.Texts(), testing::ElementsAre(testing::StartsWith("현재 실행파일을 검사 중입니다.")));

    ASSERT_EQ(launcher_.Files().size(), 1u);
    EXPECT_NE(launcher_.Files().front(), Controller().InstallerPath());
    EXPECT_EQ(test_support::ReadBytes(launcher_.Files().front()),
              test_support::ReadBytes(signed_.signedImage));
}

TEST_F(ControllerInstallTest, UnsignedInstallerEndsTheApplicationSilently) {
    CompleteDownloadOf(Downloaded(signed_.unsignedImage));
    Click(DialogButton::Run);
    EXPECT_EQ(RunUntil([] { return false; }), LoopEnd::Quit);
    EXPECT_TRUE(launcher_.Files().empty());
    EXPECT_TRUE(boxes_.Texts().empty());
}

// The launch thread's box runs on the GUI thread; ending the window while the thread waits for it must
// let the box run instead of waiting for the thread. The box stays open until the end has begun, so only
// the events that the end delivers can run it; an end that only joined the thread would deadlock.
TEST_F(ControllerInstallTest, EndingTheWindowWhileTheLaunchThreadWaitsForABoxDoesNotHang) {
    const fs::path installer = Downloaded(signed_.signedImage);
    CompleteDownloadOf(installer);
    fs::remove(installer);
    boxes_.whileShown = [this](const ScriptedMessageBoxes::Shown&) { heldBox_.Show(); };
    Click(DialogButton::Run);
    bool destroyed = false;
    bool boxRanWithinTheEnd = false;
    RunUntil([&] {
        if (heldBox_.Shown() && !destroyed) {
            destroyed = true;
            heldBox_.Release();
            test_support::WithDeadlockWatchdog("OnDestroy", [&] { Controller().OnDestroy(); });
            boxRanWithinTheEnd = heldBox_.StepRan();
        }
        return destroyed;
    });
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(boxRanWithinTheEnd);
    EXPECT_THAT(boxes_.Texts(),
                testing::ElementsAre("해당 경로(" + installer.string() + ")에 파일이 존재 하지 않습니다."));
}

} // namespace
} // namespace app_test
