#pragma once

#include "app/app_settings.h"
#include "app/command_line.h"
#include "app/download_controller.h"
#include "app/downloader_util.h"
#include "app/file_list.h"
#include "app/main_dialog.h"
#include "tests/app/event_loop.h"
#include "tests/app/fake_hivemesh.h"
#include "tests/app/qt_test_app.h"
#include "tests/app/scripted_message_boxes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <string>

namespace app_test {

using namespace std::chrono_literals;

// Delivers the messages already posted and those they post in turn, a bounded number of rounds deep.
inline void Settle() {
    for (int round = 0; round < 30; ++round)
        QCoreApplication::sendPostedEvents();
}

// The main dialog and its controller over the scripted library and scripted message boxes.
class ControllerTest : public testing::Test {
protected:
    ControllerTest() { qtApp(); }

    ~ControllerTest() override {
        dialog_.reset();
        // A quit stays in force until the application's own loop has run; run it once so that the
        // process is ready for the next test.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    static DownloaderArguments DefaultArguments() { return ApplyArgumentDefaults(CCommandLineInfoParser{}); }

    // Makes the dialog and runs its start.
    void Start(DownloaderArguments arguments = DefaultArguments()) {
        arguments_ = arguments;
        dialog_ =
            std::make_unique<CRAZUrezuzorerDlg>(arguments, "test - Falmire Downloader", library_, &boxes_);
        Controller().OnInitDialog();
    }

    // The library answers every request at once: the engine is not available, the list and the skin
    // arrive, the size check gives `total`.
    void ScriptWholeRoad(const std::string& list, std::uint64_t total = 3000) {
        library_.events["InitializeEX"] = {HIVEMESH_EVENT_ENGINE_FAILED};
        library_.events["StartDataDownload " + arguments_.fileListUrl] = {HIVEMESH_EVENT_DATA_DONE};
        library_.events["StartContentLengthCheck"] = {HIVEMESH_EVENT_CONTENT_LENGTH_DONE};
        library_.events["StartDataDownload " + arguments_.skinUrl] = {HIVEMESH_EVENT_DATA_DONE};
        library_.data[arguments_.fileListUrl] = list;
        library_.data[arguments_.skinUrl] = "PK-skin";
        library_.totalContentLength = total;
    }

    // Runs the road up to the shown window, then presses Start.
    void StartJobWithList(const std::string& list, DownloaderArguments arguments = DefaultArguments()) {
        arguments_ = arguments;
        ScriptWholeRoad(list);
        Start(arguments);
        ASSERT_EQ(RunUntil([&] { return dialog_->isVisible(); }), LoopEnd::Met);
        Click(DialogButton::Start);
        ASSERT_NE(Controller().Job(), nullptr);
        library_.calls.clear();
    }

    void Click(DialogButton button) { dialog_->Button(button)->click(); }
    bool Enabled(DialogButton button) { return dialog_->Button(button)->isEnabled(); }

    // Posts a library event as the library does.
    void PostEvent(std::uint32_t code, HIVEMESH_JOB job = nullptr) {
        port::postMessage(Controller().NotifyWindow(), WM_HIVEMESH_EVENT, code,
                          reinterpret_cast<std::intptr_t>(job));
    }

    DownloadController& Controller() { return dialog_->Controller(); }
    std::string DownloadFolder() const {
        return CDownloaderUtil().GetDefaultDownloadFolder(kDefaultGameFolderCode);
    }

    FakeHivemesh library_;
    ScriptedMessageBoxes boxes_;
    DownloaderArguments arguments_ = DefaultArguments();
    std::unique_ptr<CRAZUrezuzorerDlg> dialog_;
};

} // namespace app_test
