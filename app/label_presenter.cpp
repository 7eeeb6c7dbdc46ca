/*
 * Keeps every label text in one DialogTexts record and formats the job's figures into it. The
 * progress bar is set on the view at once, while the texts reach the labels only through Show,
 * which writes all of them together. The file counter picks the URL list entry that the current
 * file label names; it grows only in NextFile and returns to zero only in ResetFileCounter.
 */
#include "app/label_presenter.h"

#include "app/text_formats.h"
#include "app/texts.h"

#include <utility>

namespace {

// The time text shown before any job figures arrive, when a job starts and once the job is
// complete.
constexpr char kZeroTime[] = "00:00:00";

} // namespace

void LabelPresenter::Show() {
    view_.ShowTexts(texts_);
}

void LabelPresenter::ShowReady(const std::vector<std::string>& urls, std::string downloadFolder) {
    UpdateCurrentFileLabel(fileCounter_, urls, texts_.currentFile);
    texts_.remainingTime = kZeroTime;
    texts_.elapsedTime = kZeroTime;
    texts_.totalSize = FormatSize(0);
    texts_.speed = FormatSpeed(0);
    texts_.percent = FormatPercent(0);
    texts_.downloadFolder = std::move(downloadFolder);
    Show();
}

void LabelPresenter::SetTotalSize(std::uint64_t total) {
    texts_.totalSize = FormatSize(static_cast<std::int64_t>(total));
}

void LabelPresenter::ResetRemainingTime() {
    texts_.remainingTime = kZeroTime;
}

void LabelPresenter::ResetProgress() {
    texts_.percent = FormatPercent(0);
    view_.SetProgressPosition(0);
}

void LabelPresenter::ShowProgress(const HIVEMESH_JOB_PROGRESS& progress) {
    // The bar takes the record's percent as it stands, and the percent label gets the same value
    // formatted.
    view_.SetProgressPosition(static_cast<int>(progress.percent));
    texts_.percent = FormatPercent(static_cast<int>(progress.percent));
    texts_.remainingTime = FormatTimeSpan(static_cast<std::int64_t>(progress.remainSec));
    texts_.elapsedTime = FormatTimeSpan(static_cast<std::int64_t>(progress.elapsedSec));
    texts_.doneSize = FormatSize(static_cast<std::int64_t>(progress.cbDone));
    texts_.totalSize = FormatSize(static_cast<std::int64_t>(progress.cbTotal));
    // The record's 32-bit speed is taken as signed, as the speed text expects.
    texts_.speed = FormatSpeed(static_cast<std::int32_t>(progress.speed));
    Show();
}

void LabelPresenter::NextFile(const std::vector<std::string>& urls) {
    // The counter is advanced before the label is rebuilt, so the label names the file after the
    // one just done.
    ++fileCounter_;
    UpdateCurrentFileLabel(fileCounter_, urls, texts_.currentFile);
}

void LabelPresenter::ResetFileCounter() {
    fileCounter_ = 0;
}

void LabelPresenter::ResetSpeed() {
    texts_.speed = FormatSpeed(0);
}

// No Show here: the complete state reaches the labels at the next Show, while the bar moves at
// once.
void LabelPresenter::MarkComplete() {
    texts_.remainingTime = kZeroTime;
    view_.HideNotice();
    view_.SetProgressPosition(100);
    texts_.percent = FormatPercent(100);
}

void LabelPresenter::ShowDownloadFolder(std::string folder) {
    texts_.downloadFolder = std::move(folder);
    Show();
}

void LabelPresenter::ShowInstallNotice() {
    texts_.notice = kInstallNoticeText;
    view_.ShowNoticeForInstall();
    Show();
}
