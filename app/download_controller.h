#pragma once

#include "app/command_line.h"
#include "app/dialog_messages.h"
#include "app/download_view.h"
#include "app/downloader_util.h"
#include "app/event_records.h"
#include "app/installer_run.h"
#include "app/label_presenter.h"
#include "app/qt_message_target.h"
#include "app/retry_policy.h"
#include "hivemesh/engine/hivemesh.h"

#include <QObject>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class FolderChooser;
class HivemeshApi;
class MessageBoxService;

// The logic of the main dialog, without widgets: it starts the download library, asks it for the file
// list, the total size and the skin, starts and stops the one download job, turns the library's events
// into label texts, button states and message boxes, and retries failed steps by a fixed policy. Its
// parts: EventRecords reads each event's record, LabelPresenter makes the label texts and moves the
// progress bar, RetryPolicy counts the failures and gives each kind's rule, InstallerRun owns the
// installer's launch thread.
//
// Every message reaches it as a Qt event on the GUI thread: the library's WM_HIVEMESH_EVENT through the
// message target, and its own private messages, which it posts to the same target so that both keep one
// order. Message boxes and the resume question run nested modal loops, in which further messages are
// handled.
class DownloadController : public QObject {
public:
    DownloadController(HivemeshApi& library, MessageBoxService& boxes, FolderChooser& folders,
                       DownloadView& view, DownloaderArguments arguments);
    ~DownloadController() override;
    DownloadController(const DownloadController&) = delete;
    DownloadController& operator=(const DownloadController&) = delete;

    // The dialog's start: sets the high-speed box from the mode and posts WM_INIT_LIBRARY.
    void OnInitDialog();

    // The buttons.
    void OnStartClicked();
    void OnStopClicked();
    void OnHighSpeedClicked();
    void OnFolderClicked();
    void OnRunClicked();
    void OnCloseClicked();
    // The window's close command (Alt+F4): true when the dialog may end.
    bool OnSystemClose();
    // The window's end: stops an unfinished job, waits for the installer thread and stops the library.
    void OnDestroy();

    // Makes the next label refresh show the consent dialog, as the agreement flag does; nothing in the
    // program sets it.
    void SetAgreementRequiredForTesting(bool required) { agreementRequired_ = required; }

    // Where the installer is checked and how long its start is awaited.
    void SetInstallerLaunchSettings(InstallerLaunchSettings settings) {
        installer_.SetLaunchSettings(std::move(settings));
    }

    // Posts one of the dialog's messages to itself.
    void PostToSelf(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    // The window handle the library posts its events to.
    port::WindowHandle NotifyWindow() const { return target_.handle(); }

    const DialogTexts& Texts() const { return labels_.Texts(); }
    const std::string& InstallerPath() const { return installerPath_; }
    HIVEMESH_JOB Job() const { return job_; }
    bool IsComplete() const { return complete_; }

protected:
    bool event(QEvent* event) override;

private:
    void HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    void OnInitLibrary();
    void OnRequestFileList();
    void OnRequestSkin();
    void OnCheckSizes();
    void OnRunInstaller();
    void ShowAgreementIfRequired();
    void SetCommandButtonsEnabled(bool enabled);
    void OnHivemeshEvent(std::uint32_t code, HIVEMESH_JOB handle);

    void OnEngineReady();
    void OnDataDone(DownloadedData data);
    void OnDataFailed();
    void OnContentLengthDone(std::uint64_t total);
    void OnJobStart();
    void OnJobProgress(const HIVEMESH_JOB_PROGRESS& progress);
    void OnFileDone(const HIVEMESH_FILE_DONE& done);
    void OnJobComplete();
    void OnResumeQuery();
    // `code` is a HIVEMESH_JOBERR_* code.
    void OnJobError(std::uint32_t code);
    void AskForDiskSpace();

    void ParseFileList(const HIVEMESH_DATA_BUFFER& data);
    void ApplySkin(const HIVEMESH_DATA_BUFFER& data);

    void StartDownload();
    void StopDownload();
    void UpdateButtons();

    // Counts a failure of `kind`; every fifth one asks whether to go on. Retries, or ends the application.
    void OnFailure(RetryKind kind);
    void Quit();

    HivemeshApi& library_;
    EventRecords records_;
    MessageBoxService& boxes_;
    FolderChooser& folders_;
    DownloadView& view_;
    DownloaderArguments arguments_;
    CDownloaderUtil util_;
    QtMessageTarget target_;

    LabelPresenter labels_;
    std::string installerPath_;
    std::vector<std::string> urls_;
    HIVEMESH_JOB job_ = nullptr;

    bool complete_ = false;
    bool installStarted_ = false;
    bool listLoaded_ = false;
    bool skinLoaded_ = false;
    bool progressStarted_ = false;
    bool diskQuestionOpen_ = false;

    RetryPolicy retries_;
    // The total size of the listed files, from the size check.
    std::uint64_t totalSize_ = 0;

    // Whether the consent dialog is shown before the download; the agreement box of the main dialog
    // stands in for it, so nothing asks for it.
    bool agreementRequired_ = false;

    InstallerRun installer_;
};
