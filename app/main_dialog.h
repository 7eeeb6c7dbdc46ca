#pragma once

#include "app/command_line.h"
#include "app/download_view.h"

#include <QDialog>
#include <QPoint>
#include <map>
#include <memory>
#include <string>

class DownloadController;
class FolderChooser;
class HivemeshApi;
class MessageBoxService;
class QCheckBox;
class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;

// The main window: a frameless 640 x 380 dialog, hidden until the skin has been applied, that shows what
// the download controller decides. The window itself can be dragged by its surface.
class CRAZUrezuzorerDlg : public QDialog, private DownloadView {
public:
    // `boxes` and `folders` default to the on-screen ones, owned by the dialog.
    CRAZUrezuzorerDlg(DownloaderArguments arguments, const std::string& windowTitle, HivemeshApi& library,
                      MessageBoxService* boxes = nullptr, FolderChooser* folders = nullptr);
    ~CRAZUrezuzorerDlg() override;

    // Starts the dialog's logic and runs until the dialog ends or the application quits; then stops an
    // unfinished job and the library. Returns 1 (ended by its own buttons), 2 (closed) or 0 (quit).
    int DoModal();

    DownloadController& Controller() { return *controller_; }
    QPushButton* Button(DialogButton button) const;
    QCheckBox* HighSpeedBox() const { return highSpeed_; }
    QCheckBox* AgreementBox() const { return agreement_; }
    QProgressBar* ProgressBar() const { return progress_; }
    QLabel* NoticeLabel() const { return notice_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // DownloadView
    void ShowTexts(const DialogTexts& texts) override;
    void SetButtonEnabled(DialogButton button, bool enabled) override;
    void SetProgressPosition(int percent) override;
    bool IsHighSpeedChecked() const override;
    void SetHighSpeedChecked(bool checked) override;
    bool IsAgreementChecked() const override;
    void DisableAgreement() override;
    void HideNotice() override;
    void ShowNoticeForInstall() override;
    void ApplySkin(const HIVEMESH_DATA_BUFFER& archive) override;
    ResumeAnswer AskResume() override;
    void EndDialog() override;

    void EndWith(int result);
    QLabel* MakeLabel(int x, int y, int width, int height);

    std::unique_ptr<MessageBoxService> ownBoxes_;
    std::unique_ptr<FolderChooser> ownFolders_;
    std::unique_ptr<DownloadController> controller_;

    std::map<DialogButton, QPushButton*> buttons_;
    QCheckBox* highSpeed_;
    QCheckBox* agreement_;
    QLabel* agreementLabel_;
    QProgressBar* progress_;
    QLabel* currentFile_;
    QLabel* doneSize_;
    QLabel* totalSize_;
    QLabel* remainingTime_;
    QLabel* elapsedTime_;
    QLabel* speed_;
    QLabel* downloadFolder_;
    QLabel* percent_;
    QLabel* notice_;

    QEventLoop* loop_ = nullptr;
    bool ended_ = false;
    int result_ = 0;

    bool dragging_ = false;
    QPoint dragStartCursor_;
    QPoint dragStartCorner_;
};
