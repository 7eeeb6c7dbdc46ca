/*
 * Drives the downloader from the library's events and from its own posted messages, which both
 * arrive through event and HandleMessage. Startup is a chain of posts: the library starts, engine
 * readiness fetches the file list, the list's sizes are checked, the skin is fetched, and the
 * labels refresh, which may open the consent dialog. A failed step goes to OnFailure, which counts
 * it, may ask to retry, and posts its next attempt. StartDownload creates one job for all listed
 * files, stops and errors delete it, and Run later launches the installer. The flags and job_
 * decide what each event means.
 */
#include "app/download_controller.h"

#include "app/file_list.h"
#include "app/folder_dialog.h"
#include "app/hivemesh_api.h"
#include "app/message_box.h"
#include "app/text_formats.h"
#include "app/texts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Formats a text with one or two %s from UTF-8 strings.
template <typename... Args> std::string Format(const char* format, const Args&... args) {
    // snprintf runs twice: first with no buffer to measure, then into a string of that size. The
    // terminator goes into the byte std::string keeps past its end, and a negative length gives an
    // empty string.
    const int length = std::snprintf(nullptr, 0, format, args.c_str()...);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args.c_str()...);
    return text;
}

// The local path of a file-done text "<URL list>,<local path>": the part after the first comma, or the
// whole text when it has none.
std::string LocalPathOf(std::string_view text) {
    // For "u,/games/a.bin" the result is "/games/a.bin".
    const std::size_t comma = text.find(',');
    return std::string(comma == std::string_view::npos ? text : text.substr(comma + 1));
}

// Whether a downloaded file is the installer: the only file of the list, or one whose name ends in ".exe"
// in any letter case.
bool NamesInstaller(const std::string& path, std::size_t listSize) {
    // A one-file list names the installer whatever its extension.
    if (listSize == 1)
        return true;
    // rfind takes the last dot, so "Setup.tar.EXE" yields ".EXE", which is lowered to ".exe".
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".exe";
}

} // namespace

DownloadController::DownloadController(HivemeshApi& library, MessageBoxService& boxes, FolderChooser& folders,
                                       DownloadView& view, DownloaderArguments arguments)
    : library_(library), records_(library), boxes_(boxes), folders_(folders), view_(view),
      arguments_(std::move(arguments)), target_(this), labels_(view), installer_(boxes, [this] { Quit(); }) {}

// The installer's launch is joined while every member is still there: the events delivered meanwhile may
// reach this controller.
DownloadController::~DownloadController() {
    installer_.Join();
}

void DownloadController::OnInitDialog() {
    // The library start is posted rather than called, so it runs from the event loop after this
    // method returns.
    PostToSelf(WM_INIT_LIBRARY);
    // Any mode other than "1" is set to "2" here, so later checks compare only with "1".
    if (arguments_.downloadMode == "1") {
        view_.SetHighSpeedChecked(false);
    } else {
        arguments_.downloadMode = "2";
        view_.SetHighSpeedChecked(true);
    }
}

void DownloadController::PostToSelf(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    port::postMessage(target_.handle(), message, wParam, lParam);
}

bool DownloadController::event(QEvent* event) {
    // Events other than port messages get QObject's handling, and port messages always count as
    // handled.
    if (event->type() != PortMessageEvent::eventType())
        return QObject::event(event);
    const auto* message = static_cast<PortMessageEvent*>(event);
    HandleMessage(message->message(), message->wParam(), message->lParam());
    return true;
}

void DownloadController::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
    case WM_HIVEMESH_EVENT:
        // lParam carries the job handle as an integer, which is cast back to HIVEMESH_JOB.
        OnHivemeshEvent(static_cast<std::uint32_t>(wParam), reinterpret_cast<HIVEMESH_JOB>(lParam));
        break;
    case WM_REFRESH_LABELS:
        labels_.Show();
        // Every label refresh also checks the agreement flag. ShowAgreementIfRequired clears the
        // flag on its first pass, so later refreshes skip it.
        ShowAgreementIfRequired();
        break;
    case WM_INIT_LIBRARY:
        OnInitLibrary();
        break;
    case WM_REQUEST_FILE_LIST:
        OnRequestFileList();
        break;
    case WM_REQUEST_SKIN:
        OnRequestSkin();
        break;
    case WM_CHECK_SIZES:
        OnCheckSizes();
        break;
    case WM_RUN_INSTALLER:
        OnRunInstaller();
        break;
    default:
        break;
    }
}

// ---- Library start and requests ---------------------------------------------------------------------

void DownloadController::OnInitLibrary() {
    // The library is given target_'s handle, the same one PostToSelf posts to, and messages sent
    // to it come back through event().
    if (library_.InitializeEX(target_.handle(), nullptr, nullptr) != HIVEMESH_OK)
        OnFailure(RetryKind::LibraryStart);
}

void DownloadController::OnRequestFileList() {
    // Both data fetches use the same library call; listLoaded_ and skinLoaded_ later tell which
    // one has finished.
    if (library_.StartDataDownload(arguments_.fileListUrl.c_str()) != HIVEMESH_OK)
        OnFailure(RetryKind::FileListCall);
}

void DownloadController::OnRequestSkin() {
    if (library_.StartDataDownload(arguments_.skinUrl.c_str()) != HIVEMESH_OK)
        OnFailure(RetryKind::SkinCall);
}

void DownloadController::OnCheckSizes() {
    // A size check without a loaded list is dropped. Otherwise every URL is queued before the one
    // start call.
    if (!listLoaded_)
        return;
    for (const std::string& url : urls_)
        library_.AddContentLengthUrl(url.c_str());
    library_.StartContentLengthCheck();
}

// ---- Failures and the end ---------------------------------------------------------------------------

void DownloadController::OnFailure(RetryKind kind) {
    const RetryRule& rule = RetryRuleOf(kind);
    // CountFailure decides whether this failure needs a question. If it does, any answer but Retry
    // quits, including the None that a box gives during shutdown. Otherwise, or on Retry, the
    // rule's cleanup runs and its next attempt is posted.
    if (retries_.CountFailure(kind) &&
        boxes_.show(rule.question, arguments_.title, MessageBoxButtons::RetryCancel, MessageBoxIcon::Error) !=
            MessageBoxAnswer::Retry) {
        Quit();
        return;
    }
    if (rule.stopDataDownload)
        library_.StopDataDownload();
    if (rule.finalize)
        library_.Finalize();
    // The next attempt is posted, not called, so it runs after the current event has been handled.
    PostToSelf(rule.nextAttempt);
}

// The quit is queued behind the messages already posted; once it runs, every modal loop ends and a box
// opened afterwards answers MessageBoxAnswer::None.
void DownloadController::Quit() {
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// ---- Library events ---------------------------------------------------------------------------------

void DownloadController::OnHivemeshEvent(std::uint32_t code, HIVEMESH_JOB handle) {
    switch (code) {
    case HIVEMESH_EVENT_JOB_START:
        // Job events with a null handle are ignored; the engine, data and size events below do not
        // read the handle.
        if (handle != nullptr) {
            records_.TakeJobStart(handle);
            OnJobStart();
        }
        break;
    case HIVEMESH_EVENT_JOB_PROGRESS:
        if (handle != nullptr)
            OnJobProgress(records_.JobProgress(handle));
        break;
    case HIVEMESH_EVENT_FILE_DONE:
        if (handle != nullptr)
            OnFileDone(records_.TakeFileDone(handle));
        break;
    case HIVEMESH_EVENT_JOB_COMPLETE:
        if (handle != nullptr) {
            records_.TakeJobComplete(handle);
            OnJobComplete();
        }
        break;
    case HIVEMESH_EVENT_JOB_ERROR:
        if (handle != nullptr)
            OnJobError(records_.TakeJobErrorCode(handle));
        break;
    case HIVEMESH_EVENT_ENGINE_READY:
    case HIVEMESH_EVENT_ENGINE_FAILED:
    // An unusable engine folder leaves every job on plain HTTP and raises neither of the two above, so it
    // starts the road the same way.
    case HIVEMESH_EVENT_ENGINE_PATH_FAILED:
        OnEngineReady();
        break;
    case HIVEMESH_EVENT_DATA_DONE:
        // DataDownload reads the fetched buffer, and OnDataDone decides by the flags whether it is
        // the list or the skin.
        OnDataDone(records_.DataDownload());
        break;
    case HIVEMESH_EVENT_DATA_FAILED:
        OnDataFailed();
        break;
    case HIVEMESH_EVENT_RESUME_QUERY:
        if (handle != nullptr)
            OnResumeQuery();
        break;
    case HIVEMESH_EVENT_CONTENT_LENGTH_DONE:
        OnContentLengthDone(records_.TotalContentLength());
        break;
    case HIVEMESH_EVENT_CONTENT_LENGTH_FAILED:
        OnFailure(RetryKind::SizeCheck);
        break;
    default:
        break;
    }
}

void DownloadController::OnEngineReady() {
    // Engine readiness starts whichever fetch is still missing: the list first, then the skin.
    // When both are loaded the event does nothing.
    if (!listLoaded_)
        PostToSelf(WM_REQUEST_FILE_LIST);
    else if (!skinLoaded_)
        PostToSelf(WM_REQUEST_SKIN);
}

void DownloadController::OnDataDone(DownloadedData data) {
    if (!listLoaded_) {
        // When parsing leaves listLoaded_ false, the posted size check returns at once.
        ParseFileList(data.Record());
        PostToSelf(WM_CHECK_SIZES);
    } else if (!skinLoaded_) {
        ApplySkin(data.Record());
    }
}

void DownloadController::OnDataFailed() {
    // Once both fetches are loaded, a data failure is ignored and the job is left running.
    if (!listLoaded_)
        OnFailure(RetryKind::FileListDownload);
    else if (!skinLoaded_)
        OnFailure(RetryKind::SkinDownload);
    else
        return;
    // After the failure is handled, any job is stopped and deleted, and the buttons are reset.
    StopDownload();
}

void DownloadController::OnContentLengthDone(std::uint64_t total) {
    totalSize_ = total;
    labels_.SetTotalSize(total);
    // The skin is fetched only after the sizes are known, so the total is already set when the
    // ready labels show.
    PostToSelf(WM_REQUEST_SKIN);
}

void DownloadController::ParseFileList(const HIVEMESH_DATA_BUFFER& data) {
    ::ParseFileList(data, urls_, [this](std::uint64_t length) {
        // The callback receives the length of the offending line. It shows the text, stops any job
        // and queues the quit, and the parse result is still checked below.
        boxes_.show(FileListLineLengthErrorText(length), arguments_.title, MessageBoxButtons::Ok,
                    MessageBoxIcon::None);
        StopDownload();
        Quit();
    });
    // An empty list tells the user and quits, and listLoaded_ stays false.
    if (urls_.empty()) {
        boxes_.show(kFileListEmptyText, arguments_.title, MessageBoxButtons::Ok, MessageBoxIcon::None);
        StopDownload();
        Quit();
        return;
    }
    listLoaded_ = true;
}

void DownloadController::ApplySkin(const HIVEMESH_DATA_BUFFER& data) {
    view_.ApplySkin(data);
    skinLoaded_ = true;
    // The ready labels start from util_'s default folder for the game folder code.
    labels_.ShowReady(urls_, util_.GetDefaultDownloadFolder(arguments_.gameFolderCode));
    PostToSelf(WM_REFRESH_LABELS);
}

// ---- Job events -------------------------------------------------------------------------------------

void DownloadController::OnJobStart() {
    labels_.ResetRemainingTime();
    // Clearing progressStarted_ makes the new job's first progress event run the disk check again.
    progressStarted_ = false;
    PostToSelf(WM_REFRESH_LABELS);
}

void DownloadController::OnJobProgress(const HIVEMESH_JOB_PROGRESS& progress) {
    labels_.ShowProgress(progress);
    PostToSelf(WM_REFRESH_LABELS);
    // On the first progress of a job, the job's remaining bytes are checked against the download
    // folder's free space, and a failed check is handled as a disk-full error.
    if (!progressStarted_) {
        std::uint64_t needed = 0;
        library_.GetJobRemainingBytes(job_, &needed);
        if (library_.CheckDiskSpace(labels_.DownloadFolder().c_str(), static_cast<std::int64_t>(needed)) !=
            HIVEMESH_OK) {
            OnJobError(HIVEMESH_JOBERR_DISK_FULL);
        }
    }
    progressStarted_ = true;
}

void DownloadController::OnFileDone(const HIVEMESH_FILE_DONE& done) {
    // File-done events that arrive after the job was deleted are ignored.
    if (job_ == nullptr)
        return;
    labels_.NextFile(urls_);
    const std::string path =
        LocalPathOf(std::string_view(done.szText, strnlen(done.szText, sizeof done.szText)));
    // Each matching file overwrites installerPath_, so the last one done wins. In a one-file list
    // that file always matches.
    if (NamesInstaller(path, urls_.size()))
        installerPath_ = path;
}

void DownloadController::OnJobComplete() {
    // StopDownload runs before complete_ is set, because it returns at once after completion. The
    // job is deleted here, and the buttons are then set for the run.
    StopDownload();
    complete_ = true;
    labels_.MarkComplete();
    // UpdateButtons inside StopDownload disabled Run, and it is enabled again here, so Run is the
    // only command left on.
    view_.SetButtonEnabled(DialogButton::Run, true);
    view_.SetButtonEnabled(DialogButton::Start, false);
    view_.SetButtonEnabled(DialogButton::Stop, false);
    view_.SetButtonEnabled(DialogButton::Folder, false);
    PostToSelf(WM_REFRESH_LABELS);
}

void DownloadController::OnResumeQuery() {
    ResumeAnswer answer;
    // Once progress has begun the user is not asked, and a default-constructed ResumeAnswer is
    // sent.
    if (!progressStarted_)
        answer = view_.AskResume();
    library_.SetJobResume(job_, answer.resume, answer.applyToAll);
}

void DownloadController::OnJobError(std::uint32_t code) {
    // Errors that arrive while no job exists are ignored.
    if (job_ == nullptr)
        return;
    switch (code) {
    case HIVEMESH_JOBERR_DISK_FULL:
        // diskQuestionOpen_ stops a second disk-full error, raised while the question is open,
        // from starting another loop.
        if (!diskQuestionOpen_)
            AskForDiskSpace();
        break;
    case HIVEMESH_JOBERR_NETWORK_DOWN:
        StopDownload();
        boxes_.show(kNetworkDownText, arguments_.title, MessageBoxButtons::Ok, MessageBoxIcon::None);
        break;
    case HIVEMESH_JOBERR_NETWORK_RESTORED:
        boxes_.show(kNetworkRestoredText, arguments_.title, MessageBoxButtons::Ok, MessageBoxIcon::None);
        // Network restored starts a new job, because the network-down case deleted the old one.
        StartDownload();
        break;
    case HIVEMESH_JOBERR_DOWNLOAD_FAILED:
        boxes_.show(Format(kDownloadFailedFormat, arguments_.title), arguments_.title, MessageBoxButtons::Ok,
                    MessageBoxIcon::None);
        StopDownload();
        break;
    default:
        break;
    }
}

// Stops the job and asks until the disk has room for the rest of it (then starts a new job) or the user
// cancels. A box that gives no answer (the application is ending) counts as Cancel. The bytes needed are
// the job's remaining bytes, read before the stop deletes the job (the library answers for a job it no
// longer holds with the size check's total, the whole list) and kept for every retry: no job writes while
// the question is open.
void DownloadController::AskForDiskSpace() {
    diskQuestionOpen_ = true;
    std::uint64_t needed = 0;
    library_.GetJobRemainingBytes(job_, &needed);
    StopDownload();
    const std::string folder = labels_.DownloadFolder();
    const std::string text = Format(kDiskFullFormat, folder, FormatSize(static_cast<std::int64_t>(needed)));
    for (;;) {
        const MessageBoxAnswer answer =
            boxes_.show(text, arguments_.title, MessageBoxButtons::RetryCancel, MessageBoxIcon::None);
        // The None answer, given once the application is quitting, ends the loop so that it cannot
        // spin.
        if (answer == MessageBoxAnswer::Cancel || answer == MessageBoxAnswer::None) {
            diskQuestionOpen_ = false;
            // Clearing progressStarted_ lets the next job's first progress check the disk again.
            progressStarted_ = false;
            return;
        }
        // Retry without enough room shows the same text again, with the same bytes needed.
        if (library_.CheckDiskSpace(folder.c_str(), static_cast<std::int64_t>(needed)) == HIVEMESH_OK) {
            StartDownload();
            diskQuestionOpen_ = false;
            return;
        }
    }
}

// ---- Starting and stopping the job ------------------------------------------------------------------

void DownloadController::StartDownload() {
    // StartJob takes 1 for high speed, so mode "1" passes 0 and any other mode passes 1.
    const std::uint8_t highSpeed = arguments_.downloadMode == "1" ? 0 : 1;
    // After completion nothing starts. If a job already exists it is kept, and only the buttons
    // are updated.
    if (complete_)
        return;
    if (job_ == nullptr) {
        const std::string& folder = labels_.DownloadFolder();
        library_.SetGameCode(arguments_.gameCode.c_str());
        library_.CreateJob(&job_, nullptr, arguments_.gameCode.c_str());
        library_.SetJobAnnounce(job_);
        for (const std::string& url : urls_)
            library_.AddJobFile(job_, url.c_str(), folder.c_str(), nullptr, -1, 1);
        library_.StartJob(job_, highSpeed);
        labels_.ResetProgress();
        CDownloaderUtil::SaveDownloadPath(arguments_.gameFolderCode, folder);
    }
    UpdateButtons();
}

void DownloadController::StopDownload() {
    // After completion StopDownload does nothing, so the completed state's buttons stay as
    // OnJobComplete set them.
    if (complete_)
        return;
    if (job_ != nullptr) {
        library_.StopJob(job_);
        library_.DeleteJob(job_);
        job_ = nullptr;
        labels_.ResetFileCounter();
    }
    view_.SetButtonEnabled(DialogButton::Stop, false);
    view_.SetButtonEnabled(DialogButton::Start, true);
    labels_.ResetSpeed();
    UpdateButtons();
    PostToSelf(WM_REFRESH_LABELS);
}

void DownloadController::UpdateButtons() {
    const bool hasJob = job_ != nullptr;
    // UpdateButtons always disables Run; only OnJobComplete enables it again.
    view_.SetButtonEnabled(DialogButton::Run, false);
    view_.SetButtonEnabled(DialogButton::Start, !hasJob);
    view_.SetButtonEnabled(DialogButton::Stop, hasJob);
    view_.SetButtonEnabled(DialogButton::Folder, !hasJob);
}

// ---- Buttons ----------------------------------------------------------------------------------------

void DownloadController::OnStartClicked() {
    // Starting needs the agreement box checked, and DisableAgreement locks the box before the job
    // starts.
    if (view_.IsAgreementChecked()) {
        view_.DisableAgreement();
        StartDownload();
    } else {
        // This box is captioned with kAppDisplayName rather than the argument title.
        boxes_.show(kAgreementMissingText, kAppDisplayName, MessageBoxButtons::Ok, MessageBoxIcon::None);
    }
}

void DownloadController::OnStopClicked() {
    if (job_ == nullptr)
        return;
    if (boxes_.show(kStopQuestion, arguments_.title, MessageBoxButtons::YesNo, MessageBoxIcon::Information) ==
        MessageBoxAnswer::Yes) {
        progressStarted_ = false;
        StopDownload();
    }
}

void DownloadController::OnHighSpeedClicked() {
    // Turning high speed off asks first. Yes sets normal mode and leaves the box unchecked, while
    // No or a box with no answer goes back to high speed and checks the box again.
    if (!view_.IsHighSpeedChecked()) {
        const MessageBoxAnswer answer = boxes_.show(kNormalDownloadQuestion, kAppDisplayName,
                                                    MessageBoxButtons::YesNo, MessageBoxIcon::Information);
        if (answer != MessageBoxAnswer::No && answer != MessageBoxAnswer::None) {
            arguments_.downloadMode = "1";
            return;
        }
    }
    arguments_.downloadMode = "2";
    view_.SetHighSpeedChecked(true);
}

void DownloadController::OnFolderClicked() {
    // The folder cannot change while a job runs or after completion.
    if (job_ != nullptr || complete_)
        return;
    const std::string& folder = labels_.DownloadFolder();
    CDownloaderUtil::CreateFolderIfMissing(folder);
    const std::int64_t total = static_cast<std::int64_t>(totalSize_);
    std::string chosen;
    if (!folders_.ChooseFolder(
            FolderChooserTitle(total), folder,
            [total](const std::string& selected) {
                // The status lambda holds its own copy of total, and each status compares that
                // total with the selected folder's free bytes.
                return FolderChooserStatus(total, CDownloaderUtil::GetDiskFreeBytes(selected));
            },
            chosen)) {
        return;
    }
    // A refused folder shows its reason and leaves the current folder in place.
    const FolderRefusal refusal = util_.CheckChosenFolder(chosen, urls_);
    if (refusal != FolderRefusal::None) {
        boxes_.show(FolderRefusalText(refusal), arguments_.title, MessageBoxButtons::Ok,
                    MessageBoxIcon::None);
        return;
    }
    labels_.ShowDownloadFolder(chosen);
}

void DownloadController::OnRunClicked() {
    if (!complete_) {
        boxes_.show(kDownloadNotCompleteText, arguments_.title, MessageBoxButtons::Ok, MessageBoxIcon::None);
        return;
    }
    // installStarted_ lets Run launch the installer at most once.
    if (installStarted_)
        return;
    installStarted_ = true;
    view_.SetButtonEnabled(DialogButton::Run, false);
    labels_.ShowInstallNotice();
    // The launch is posted, so it starts after this click handler has returned.
    PostToSelf(WM_RUN_INSTALLER);
}

void DownloadController::OnCloseClicked() {
    // While the installer is being started, Close only shows a notice.
    if (installStarted_) {
        boxes_.show(kInstallerCheckingText, arguments_.title, MessageBoxButtons::Ok, MessageBoxIcon::None);
        return;
    }
    if (job_ != nullptr) {
        // Closing with a job asks first; any answer but Yes keeps the dialog and the job.
        if (boxes_.show(Format(kCloseButtonQuestionFormat, arguments_.title), arguments_.title,
                        MessageBoxButtons::YesNo, MessageBoxIcon::Information) != MessageBoxAnswer::Yes) {
            return;
        }
        StopDownload();
    }
    view_.EndDialog();
}

bool DownloadController::OnSystemClose() {
    // The result tells whether the window may close: always when there is no job, otherwise only
    // on Yes, after the job is stopped.
    if (job_ == nullptr)
        return true;
    if (boxes_.show(Format(kWindowCloseQuestionFormat, arguments_.title), arguments_.title,
                    MessageBoxButtons::YesNo, MessageBoxIcon::Information) != MessageBoxAnswer::Yes) {
        return false;
    }
    StopDownload();
    return true;
}

// The consent dialog, when the agreement flag asks for it: the command buttons wait for the answer.
void DownloadController::ShowAgreementIfRequired() {
    if (!agreementRequired_)
        return;
    // The flag is cleared before the dialog is shown, so a later refresh does not open it again.
    agreementRequired_ = false;
    // The callback passed to the view is how the consent dialog gives the four command buttons
    // back.
    view_.ShowAgreement([this](bool enabled) { SetCommandButtonsEnabled(enabled); });
    SetCommandButtonsEnabled(false);
}

void DownloadController::SetCommandButtonsEnabled(bool enabled) {
    // Run is not among these four and keeps its own state.
    for (const DialogButton button :
         {DialogButton::Folder, DialogButton::Start, DialogButton::Stop, DialogButton::Close})
        view_.SetButtonEnabled(button, enabled);
}

// Starts the installer on a thread of its own, once, and shows the loading dialog until the quit that the
// thread posts when it is done (or until the user closes the dialog).
void DownloadController::OnRunInstaller() {
    installer_.Start(installerPath_);
    view_.RunLoadingDialog();
}

void DownloadController::OnDestroy() {
    // A running job is stopped before the installer thread is joined and the library is finalised;
    // the list is cleared last.
    if (job_ != nullptr)
        StopDownload();
    installer_.Join();
    library_.Finalize();
    urls_.clear();
}
