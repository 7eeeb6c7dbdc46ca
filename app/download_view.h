#pragma once

#include "hivemesh/engine/hivemesh.h"

#include <cstdint>
#include <functional>
#include <string>

// The texts of the main dialog's labels, as the handlers set them; the view shows them all at once.
struct DialogTexts {
    std::string currentFile;    // "[n/count]name"
    std::string doneSize;       // bytes downloaded
    std::string totalSize;      // total size
    std::string remainingTime;  // "HH:MM:SS"
    std::string elapsedTime;    // "HH:MM:SS"
    std::string speed;          // "... Bytes/Sec"
    std::string downloadFolder; // the download folder
    std::string percent;        // "42%"
    std::string notice;         // the notice shown while the installer is started
};

// The command buttons of the main dialog.
enum class DialogButton { Folder, Start, Stop, Run, Close };

// The answer of the resume question.
struct ResumeAnswer {
    std::uint8_t resume = 1;     // 1 continue the partly downloaded files, 0 start them again
    std::uint8_t applyToAll = 1; // 1 for every file of the job
};

// What the download controller needs from the main dialog's widgets.
class DownloadView {
public:
    virtual ~DownloadView() = default;

    // Writes every text into its label.
    virtual void ShowTexts(const DialogTexts& texts) = 0;
    virtual void SetButtonEnabled(DialogButton button, bool enabled) = 0;
    virtual void SetProgressPosition(int percent) = 0;

    // The hidden high-speed box.
    virtual bool IsHighSpeedChecked() const = 0;
    virtual void SetHighSpeedChecked(bool checked) = 0;

    // The agreement box below the visible window.
    virtual bool IsAgreementChecked() const = 0;
    virtual void DisableAgreement() = 0;

    // The notice label: hidden at completion, shown in its place when the installer is started.
    virtual void HideNotice() = 0;
    virtual void ShowNoticeForInstall() = 0;

    // Lays the window out with the downloaded skin archive and shows it at its full size.
    virtual void ApplySkin(const HIVEMESH_DATA_BUFFER& archive) = 0;

    // Runs the resume question modally.
    virtual ResumeAnswer AskResume() = 0;

    // Shows the consent dialog beside the window; it calls `setButtonsEnabled` (the routine that enables
    // or disables the Folder, Start, Stop and Close buttons together) when the user answers.
    virtual void ShowAgreement(std::function<void(bool enabled)> setButtonsEnabled) = 0;

    // Runs the loading dialog modally until the application quits or the user closes it.
    virtual void RunLoadingDialog() = 0;

    // Ends the dialog (its window is then torn down).
    virtual void EndDialog() = 0;
};
