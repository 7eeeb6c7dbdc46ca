#pragma once

#include "app/command_line.h"
#include "app/download_view.h"
#include "app/scroll_image.h"
#include "app/skin_layout.h"
#include "app/skinned_button.h"
#include "app/skinned_progress_bar.h"
#include "app/transparent_label.h"

#include <QDialog>
#include <QFont>
#include <QPoint>
#include <map>
#include <memory>
#include <string>

class CAgreeHtmlDlg;
class CNowLoading;
class DownloadController;
class FolderChooser;
class HivemeshApi;
class MessageBoxService;
class QCheckBox;
class QEventLoop;
class QLabel;
class QScrollBar;

// The main window: a frameless 640 x 380 dialog, hidden until the skin has been applied, that shows what
// the download controller decides with the skin's pictures. The window itself can be dragged by its
// surface.
class CRAZUrezuzorerDlg : public QDialog, public DownloadView {
public:
    // `boxes` and `folders` default to the on-screen ones, owned by the dialog.
    CRAZUrezuzorerDlg(DownloaderArguments arguments, const std::string& windowTitle, HivemeshApi& library,
                      MessageBoxService* boxes = nullptr, FolderChooser* folders = nullptr);
    ~CRAZUrezuzorerDlg() override;

    // Starts the dialog's logic and runs until the dialog ends or the application quits; then stops an
    // unfinished job and the library. Returns 1 (ended by its own buttons), 2 (closed) or 0 (quit).
    int DoModal();

    // Gives the window the skin's pictures, its layout, fonts and colours, and shows it at its full size.
    void ApplySkinPictures(const SkinPictures& pictures);

    DownloadController& Controller() { return *controller_; }
    CButtonST* Button(DialogButton button) const;
    CButtonST* HighSpeedBox() const { return highSpeed_; }
    QCheckBox* AgreementBox() const { return agreement_; }
    CProgressST* ProgressBar() const { return progress_; }
    CTransparentStatic* NoticeLabel() const { return notice_; }
    QScrollBar* AgreementScrollBar() const { return agreementScroll_; }
    CScrollImage* AgreementImage() const { return agreementImage_; }
    // The consent dialog while one is open (or was, until it ended), else null.
    CAgreeHtmlDlg* AgreementDialog() const { return agreementDialog_.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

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
    void ShowAgreement(std::function<void(bool enabled)> setButtonsEnabled) override;
    void RunLoadingDialog() override;
    void EndDialog() override;

    void EndWith(int result);

    // The steps of applying the skin.
    void ApplyBackground(const SkinPictures& pictures);
    void ApplyLayout();
    void ApplyButtonPictures(const SkinPictures& pictures);
    void ApplyProgressBar(const SkinPictures& pictures);
    void ApplyFonts();

    std::unique_ptr<MessageBoxService> ownBoxes_;
    std::unique_ptr<FolderChooser> ownFolders_;
    std::unique_ptr<DownloadController> controller_;
    std::string gameCode_;

    QFont labelFont_;
    QFont noticeFont_;

    std::map<DialogButton, CButtonST*> buttons_;
    CButtonST* highSpeed_;
    QLabel* background_ = nullptr;
    CProgressST* progress_;
    CTransparentStatic* currentFile_;
    CTransparentStatic* doneSize_;
    CTransparentStatic* totalSize_;
    CTransparentStatic* remainingTime_;
    CTransparentStatic* elapsedTime_;
    CTransparentStatic* speed_;
    CTransparentStatic* downloadFolder_;
    CTransparentStatic* percent_;
    CTransparentStatic* notice_;

    // The agreement area below the visible window.
    CScrollImage* agreementImage_;
    QScrollBar* agreementScroll_ = nullptr;
    QCheckBox* agreement_;
    CTransparentStatic* agreementLabel_;

    std::unique_ptr<CAgreeHtmlDlg> agreementDialog_;
    std::unique_ptr<CNowLoading> loading_;

    QEventLoop* loop_ = nullptr;
    bool ended_ = false;
    int result_ = 0;
};
