#pragma once

#include "app/download_view.h"
#include "hivemesh/engine/hivemesh.h"

#include <cstdint>
#include <string>
#include <vector>

// The main dialog's label texts and progress bar: turns the download's figures into the texts and the
// bar's position and writes them to the view. The bar moves at once; the texts are written where a call
// says "shown" and otherwise wait for the next Show (the controller's WM_REFRESH_LABELS).
class LabelPresenter {
public:
    explicit LabelPresenter(DownloadView& view) : view_(view) {}

    const DialogTexts& Texts() const { return texts_; }
    // The folder the download writes to, as its label shows it.
    const std::string& DownloadFolder() const { return texts_.downloadFolder; }

    // Writes every text into its label.
    void Show();

    // The window is ready: the current file of `urls`, zero times, sizes, speed and percent, and the
    // download folder; shown.
    void ShowReady(const std::vector<std::string>& urls, std::string downloadFolder);
    // The size check's total.
    void SetTotalSize(std::uint64_t total);
    // A job started: no remaining time yet.
    void ResetRemainingTime();
    // A new job: 0% on the label and the bar.
    void ResetProgress();
    // The job's figures, on the bar and the labels; shown.
    void ShowProgress(const HIVEMESH_JOB_PROGRESS& progress);
    // A file of the job is done: the current file label names the next one of `urls`.
    void NextFile(const std::vector<std::string>& urls);
    // The job is gone: its next file count starts at the first file again.
    void ResetFileCounter();
    // The job stopped: no speed.
    void ResetSpeed();
    // The job is complete: no remaining time, the notice hidden, 100% on the bar and the label.
    void MarkComplete();
    // The folder the user chose; shown.
    void ShowDownloadFolder(std::string folder);
    // The installer is started: the notice says so; shown.
    void ShowInstallNotice();

private:
    DownloadView& view_;
    DialogTexts texts_;
    // The entry of the file list that the current file label names.
    int fileCounter_ = 0;
};
