#include "app/main_dialog.h"

#include "app/download_controller.h"
#include "app/folder_dialog.h"
#include "app/message_box.h"
#include "app/resume_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 380;
constexpr int kEndedOk = 1;
constexpr int kEndedClosed = 2;

constexpr char kHighSpeedTip[] = "초고속 다운로드는 다운로드 중일 때만 PC자원을 공유합니다.";

struct ButtonPlace {
    DialogButton button;
    const char* text;
    QRect place;
};

// The command buttons at their places in the window.
const ButtonPlace kButtonPlaces[] = {
    {DialogButton::Run, "설치", {100, 332, 80, 30}},    {DialogButton::Start, "시작", {184, 332, 80, 30}},
    {DialogButton::Stop, "중지", {268, 332, 80, 30}},   {DialogButton::Close, "닫기", {352, 332, 80, 30}},
    {DialogButton::Folder, "폴더", {340, 294, 60, 22}},
};

} // namespace

CRAZUrezuzorerDlg::CRAZUrezuzorerDlg(DownloaderArguments arguments, const std::string& windowTitle,
                                     HivemeshApi& library, MessageBoxService* boxes, FolderChooser* folders)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
    if (boxes == nullptr) {
        ownBoxes_ = std::make_unique<QtMessageBoxService>(this);
        boxes = ownBoxes_.get();
    }
    if (folders == nullptr) {
        ownFolders_ = std::make_unique<QtFolderChooser>(this);
        folders = ownFolders_.get();
    }
    controller_ = std::make_unique<DownloadController>(
        library, *boxes, *folders, *static_cast<DownloadView*>(this), std::move(arguments));

    setWindowTitle(QString::fromStdString(windowTitle));
    setFixedSize(kWidth, kHeight);

    for (const ButtonPlace& place : kButtonPlaces) {
        auto* button = new QPushButton(QString::fromUtf8(place.text), this);
        button->setGeometry(place.place);
        button->setAutoDefault(false);
        buttons_[place.button] = button;
    }
    // No job yet: Stop and Run wait.
    buttons_[DialogButton::Stop]->setEnabled(false);
    buttons_[DialogButton::Run]->setEnabled(false);

    highSpeed_ = new QCheckBox(this);
    highSpeed_->move(13, 293);
    highSpeed_->setToolTip(QString::fromUtf8(kHighSpeedTip));
    highSpeed_->hide();

    currentFile_ = MakeLabel(112, 195, 100, 14);
    elapsedTime_ = MakeLabel(112, 213, 100, 14);
    remainingTime_ = MakeLabel(112, 231, 100, 14);
    totalSize_ = MakeLabel(276, 195, 100, 14);
    doneSize_ = MakeLabel(276, 213, 100, 14);
    speed_ = MakeLabel(276, 231, 100, 14);
    percent_ = MakeLabel(404, 249, 100, 14);
    downloadFolder_ = MakeLabel(56, 302, 280, 14);
    notice_ = MakeLabel(56, 256, 400, 14);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setGeometry(113, 250, 282, 10);

    // The agreement lies below the visible window.
    agreement_ = new QCheckBox(this);
    agreement_->move(120, 487);
    agreementLabel_ = MakeLabel(135, 493, 400, 14);

    DownloadController& controller = *controller_;
    connect(buttons_[DialogButton::Start], &QPushButton::clicked, this,
            [&controller] { controller.OnStartClicked(); });
    connect(buttons_[DialogButton::Stop], &QPushButton::clicked, this,
            [&controller] { controller.OnStopClicked(); });
    connect(buttons_[DialogButton::Run], &QPushButton::clicked, this,
            [&controller] { controller.OnRunClicked(); });
    connect(buttons_[DialogButton::Close], &QPushButton::clicked, this,
            [&controller] { controller.OnCloseClicked(); });
    connect(buttons_[DialogButton::Folder], &QPushButton::clicked, this,
            [&controller] { controller.OnFolderClicked(); });
    connect(highSpeed_, &QCheckBox::clicked, this, [&controller] { controller.OnHighSpeedClicked(); });
}

CRAZUrezuzorerDlg::~CRAZUrezuzorerDlg() = default;

QLabel* CRAZUrezuzorerDlg::MakeLabel(int x, int y, int width, int height) {
    auto* label = new QLabel(this);
    label->setGeometry(x, y, width, height);
    return label;
}

int CRAZUrezuzorerDlg::DoModal() {
    controller_->OnInitDialog();
    if (!ended_) {
        QEventLoop loop;
        loop_ = &loop;
        const int result = loop.exec();
        loop_ = nullptr;
        if (!ended_)
            result_ = result < 0 ? 0 : result;
    }
    hide();
    controller_->OnDestroy();
    return result_;
}

void CRAZUrezuzorerDlg::EndWith(int result) {
    if (ended_)
        return;
    ended_ = true;
    result_ = result;
    if (loop_ != nullptr)
        loop_->exit(result);
}

QPushButton* CRAZUrezuzorerDlg::Button(DialogButton button) const {
    return buttons_.at(button);
}

// ---- Window events ----------------------------------------------------------------------------------

void CRAZUrezuzorerDlg::keyPressEvent(QKeyEvent* event) {
    // Esc asks the Close button's questions instead of ending the dialog.
    if (event->key() == Qt::Key_Escape) {
        controller_->OnCloseClicked();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CRAZUrezuzorerDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (controller_->OnSystemClose())
        EndWith(kEndedClosed);
}

void CRAZUrezuzorerDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragStartCursor_ = event->globalPosition().toPoint();
        dragStartCorner_ = pos();
    }
    QDialog::mousePressEvent(event);
}

void CRAZUrezuzorerDlg::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_)
        move(dragStartCorner_ + event->globalPosition().toPoint() - dragStartCursor_);
    QDialog::mouseMoveEvent(event);
}

void CRAZUrezuzorerDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

// ---- What the controller shows ----------------------------------------------------------------------

void CRAZUrezuzorerDlg::ShowTexts(const DialogTexts& texts) {
    const std::pair<QLabel*, const std::string*> pairs[] = {
        {currentFile_, &texts.currentFile},
        {doneSize_, &texts.doneSize},
        {totalSize_, &texts.totalSize},
        {remainingTime_, &texts.remainingTime},
        {elapsedTime_, &texts.elapsedTime},
        {speed_, &texts.speed},
        {downloadFolder_, &texts.downloadFolder},
        {percent_, &texts.percent},
        {notice_, &texts.notice},
    };
    for (const auto& [label, text] : pairs)
        label->setText(QString::fromStdString(*text));
}

void CRAZUrezuzorerDlg::SetButtonEnabled(DialogButton button, bool enabled) {
    buttons_.at(button)->setEnabled(enabled);
}

void CRAZUrezuzorerDlg::SetProgressPosition(int percent) {
    progress_->setValue(percent);
}

bool CRAZUrezuzorerDlg::IsHighSpeedChecked() const {
    return highSpeed_->isChecked();
}

void CRAZUrezuzorerDlg::SetHighSpeedChecked(bool checked) {
    highSpeed_->setChecked(checked);
}

bool CRAZUrezuzorerDlg::IsAgreementChecked() const {
    return agreement_->isChecked();
}

void CRAZUrezuzorerDlg::DisableAgreement() {
    agreement_->setEnabled(false);
}

void CRAZUrezuzorerDlg::HideNotice() {
    notice_->hide();
}

void CRAZUrezuzorerDlg::ShowNoticeForInstall() {
    notice_->setGeometry(53, 265, 400, 14);
    notice_->show();
}

void CRAZUrezuzorerDlg::ApplySkin(const HIVEMESH_DATA_BUFFER&) {
    agreement_->setChecked(true);
    move(0, 0);
    show();
}

ResumeAnswer CRAZUrezuzorerDlg::AskResume() {
    CResumeDlg question(this);
    question.exec();
    return {question.Answer(), question.ApplyToAll()};
}

void CRAZUrezuzorerDlg::EndDialog() {
    EndWith(kEndedOk);
}
