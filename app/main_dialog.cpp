/*
 * The main download window. It is a frameless dialog that builds the buttons, labels, progress bar
 * and agreement controls, passes every click to a DownloadController and carries out the
 * DownloadView calls the controller makes. DoModal runs the controller's init, then a local event
 * loop until EndWith stops it, then the controller's destroy. The look comes in two stages: plain
 * captioned controls at construction, then ApplySkin unpacks a skin archive and places, paints and
 * shows everything. Message boxes and folder choice come from the caller, or from Qt services the
 * dialog owns.
 */
#include "app/main_dialog.h"

#include "app/agree_html_dialog.h"
#include "app/app_icon.h"
#include "app/download_controller.h"
#include "app/folder_dialog.h"
#include "app/loading_dialog.h"
#include "app/message_box.h"
#include "app/resume_dialog.h"
#include "app/skin_archive.h"
#include "app/texts.h"
#include "app/window_dragger.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace {

// Results DoModal returns: kEndedOk when the controller ends the dialog, kEndedClosed when the
// controller allows a system close.
constexpr int kEndedOk = 1;
constexpr int kEndedClosed = 2;

// The dialog's own surface where no background picture covers it.
const QColor kSurfaceColor(0xC3, 0xC3, 0xC3);
// Colours of the notice label's text and background, and of the agreement label's text.
const QColor kNoticeText(0xFF, 0xFF, 0x00);
const QColor kNoticeBackground(0x00, 0x00, 0x00);
const QColor kAgreementText(0x00, 0x00, 0x00);

// The command buttons as the window makes them: their size and caption until skin pictures replace
// both. A button without pictures stays a plain button with its caption.
struct CommandButton {
    DialogButton button;
    QSize size;
    const char* caption;
};
// The buttons the constructor creates, each with its default size and a caption from the shared
// texts.
const CommandButton kCommandButtons[] = {
    {DialogButton::Folder, {60, 22}, kFolderButtonText}, {DialogButton::Start, {80, 30}, kStartButtonText},
    {DialogButton::Stop, {80, 30}, kStopButtonText},     {DialogButton::Run, {80, 30}, kRunButtonText},
    {DialogButton::Close, {80, 30}, kCloseButtonText},
};

// The rows of the agreement picture that one wheel notch scrolls, and the page a scroll bar click moves.
constexpr int kWheelNotch = 120;
// Angle deltas are divided by kWheelNotch with truncation, so a delta of 240 scrolls 2 × 4 = 8
// rows and a delta under 120 scrolls none.
constexpr int kWheelRows = 4;
constexpr int kScrollPage = 8;

// The families are tried in the order given, with a sans-serif style hint as the last resort; the
// size is set in pixels, not points.
QFont SkinFont(const QStringList& families, int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

// The order matters: the box and folder services must exist before the controller, which is given
// references to them and to this dialog as its view, and the controller must exist before the
// connects below capture it.
CRAZUrezuzorerDlg::CRAZUrezuzorerDlg(DownloaderArguments arguments, const std::string& windowTitle,
                                     HivemeshApi& library, MessageBoxService* boxes, FolderChooser* folders)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), gameCode_(arguments.gameCode),
      // "돋움" where it is installed, else the Korean sans face of the system.
      labelFont_(SkinFont({QStringLiteral("돋움"), QStringLiteral("NanumGothic")}, 12, QFont::Normal)),
      noticeFont_(SkinFont({QStringLiteral("Verdana"), QStringLiteral("NanumGothic")}, 13, QFont::Bold)) {
    // Without injected services, the dialog makes and owns Qt ones parented to this window.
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
    setWindowIcon(FalmireIcon());
    // The window is moved by dragging its surface.
    new WindowDragger(*this, *this);

    // Each button starts as a plain captioned button at its default size and is stored under its
    // DialogButton key; ApplyLayout moves them later.
    for (const CommandButton& command : kCommandButtons) {
        auto* button = new CButtonST(this);
        button->resize(command.size);
        button->setText(QString::fromUtf8(command.caption));
        buttons_[command.button] = button;
    }
    // No job yet: Stop and Run wait.
    buttons_[DialogButton::Stop]->setEnabled(false);
    buttons_[DialogButton::Run]->setEnabled(false);

    // The high-speed toggle starts hidden; the controller reads and sets it through
    // IsHighSpeedChecked and SetHighSpeedChecked.
    highSpeed_ = new CButtonST(this, true);
    highSpeed_->setToolTip(QString::fromUtf8(kHighSpeedTip));
    highSpeed_->hide();

    currentFile_ = new CTransparentStatic(this);
    elapsedTime_ = new CTransparentStatic(this);
    remainingTime_ = new CTransparentStatic(this);
    totalSize_ = new CTransparentStatic(this);
    doneSize_ = new CTransparentStatic(this);
    speed_ = new CTransparentStatic(this);
    percent_ = new CTransparentStatic(this);
    downloadFolder_ = new CTransparentStatic(this);
    notice_ = new CTransparentStatic(this);
    notice_->SetColors(kNoticeText, kNoticeBackground);

    // The bar is placed here, so it has a place even without a skin picture; ApplyProgressBar sets
    // the same place again.
    progress_ = new CProgressST(this);
    progress_->setGeometry(kProgressBarPlace);

    agreementImage_ = new CScrollImage(this);
    agreement_ = new QCheckBox(this);
    agreementLabel_ = new CTransparentStatic(this);
    agreementLabel_->SetColors(kAgreementText);

    // The lambdas capture the controller by reference and use this dialog as the connection
    // context.
    DownloadController& controller = *controller_;
    connect(buttons_[DialogButton::Start], &QAbstractButton::clicked, this,
            [&controller] { controller.OnStartClicked(); });
    connect(buttons_[DialogButton::Stop], &QAbstractButton::clicked, this,
            [&controller] { controller.OnStopClicked(); });
    connect(buttons_[DialogButton::Run], &QAbstractButton::clicked, this,
            [&controller] { controller.OnRunClicked(); });
    connect(buttons_[DialogButton::Close], &QAbstractButton::clicked, this,
            [&controller] { controller.OnCloseClicked(); });
    connect(buttons_[DialogButton::Folder], &QAbstractButton::clicked, this,
            [&controller] { controller.OnFolderClicked(); });
    connect(highSpeed_, &QAbstractButton::clicked, this, [&controller] { controller.OnHighSpeedClicked(); });
}

CRAZUrezuzorerDlg::~CRAZUrezuzorerDlg() = default;

// OnInitDialog may already end the dialog through EndWith, in which case no loop runs. Otherwise a
// local loop runs until EndWith exits it. If something else exits the loop, its code becomes the
// result, with a negative code taken as 0.
int CRAZUrezuzorerDlg::DoModal() {
    controller_->OnInitDialog();
    if (!ended_) {
        QEventLoop loop;
        loop_ = &loop;
        const int result = loop.exec();
        loop_ = nullptr;
        // A result set by EndWith takes precedence over the loop's exit code.
        if (!ended_)
            result_ = result < 0 ? 0 : result;
    }
    // The window is hidden before the controller's OnDestroy runs.
    hide();
    controller_->OnDestroy();
    return result_;
}

// Only the first call counts, and later results are ignored. A call made before DoModal's loop
// starts makes DoModal skip the loop.
void CRAZUrezuzorerDlg::EndWith(int result) {
    if (ended_)
        return;
    ended_ = true;
    result_ = result;
    if (loop_ != nullptr)
        loop_->exit(result);
}

CButtonST* CRAZUrezuzorerDlg::Button(DialogButton button) const {
    // at throws std::out_of_range for a button without an entry.
    return buttons_.at(button);
}

// ---- Window events ----------------------------------------------------------------------------------

void CRAZUrezuzorerDlg::paintEvent(QPaintEvent*) {
    // The whole client area is filled with the surface colour, beneath any background label. A
    // 2-pixel black frame is then drawn from x 0 to 640 and from y 380 to 520.
    QPainter painter(this);
    painter.fillRect(rect(), kSurfaceColor);
    // The frame of the agreement area below the window.
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(0, 380, 640, 380);
    painter.drawLine(0, 520, 640, 520);
    painter.drawLine(0, 380, 0, 520);
    painter.drawLine(640, 380, 640, 520);
}

void CRAZUrezuzorerDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The window keeps its size: a maximise request (from the taskbar, say) is undone at once.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized) != 0)
        setWindowState(windowState() & ~Qt::WindowMaximized);
}

void CRAZUrezuzorerDlg::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls the agreement picture; up shows earlier rows.
    if (agreementScroll_ != nullptr) {
        // QDialog's own handler still runs after the picture has scrolled.
        const int notches = event->angleDelta().y() / kWheelNotch;
        agreementScroll_->setValue(agreementScroll_->value() - notches * kWheelRows);
    }
    QDialog::wheelEvent(event);
}

void CRAZUrezuzorerDlg::keyPressEvent(QKeyEvent* event) {
    // Esc asks the Close button's questions instead of ending the dialog.
    if (event->key() == Qt::Key_Escape) {
        controller_->OnCloseClicked();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CRAZUrezuzorerDlg::closeEvent(QCloseEvent* event) {
    // The close itself is always refused. Only when the controller agrees does the dialog end,
    // with kEndedClosed, through EndWith and its own loop.
    event->ignore();
    if (controller_->OnSystemClose())
        EndWith(kEndedClosed);
}

// ---- The skin ---------------------------------------------------------------------------------------

void CRAZUrezuzorerDlg::ApplySkinPictures(const SkinPictures& pictures) {
    // The background comes first and is lowered under the rest. The layout moves the buttons
    // before their pictures are set. The fonts are set last, and then the window is repainted and
    // shown.
    ApplyBackground(pictures);
    ApplyLayout();
    ApplyButtonPictures(pictures);
    ApplyProgressBar(pictures);
    ApplyFonts();
    update();
    show();
}

void CRAZUrezuzorerDlg::ApplyBackground(const SkinPictures& pictures) {
    // Without a background picture no background label is made, and the surface colour shows
    // through.
    const auto found = pictures.find(kBackgroundPicture);
    if (found == pictures.end())
        return;
    // A picture that could not be loaded leaves an empty background control.
    background_ = new QLabel(this);
    background_->setGeometry(kBackgroundPlace);
    background_->setPixmap(QPixmap::fromImage(found->second));
    background_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Under every control, over the dialog's own surface.
    background_->lower();
    background_->show();
}

void CRAZUrezuzorerDlg::ApplyLayout() {
    // The agreement box starts checked and stays hidden while the layout changes; it is moved and
    // shown again at the end.
    agreement_->setChecked(true);
    agreement_->hide();
    // The window moves to the screen's top-left corner and takes the skin's fixed size.
    move(0, 0);
    setFixedSize(kSkinWindowSize);

    agreementImage_->SetImage(AgreementPicture());
    agreementImage_->setGeometry(kAgreementImagePlace);
    agreementScroll_ = new QScrollBar(Qt::Vertical, this);
    // Right of the picture, from just below the window down to 40 pixels above the client's bottom,
    // which leaves it no height in the 380-pixel window.
    const QRect client = rect();
    agreementScroll_->setGeometry(client.width() - 22, 382, 20, std::max(0, client.height() - 40 - 382));
    // Positions from 0 to kAgreementScrollMax become the picture's row offset through the
    // valueChanged handler, which repaints only the picture's place.
    agreementScroll_->setRange(0, kAgreementScrollMax);
    agreementScroll_->setPageStep(kScrollPage);
    agreementScroll_->show();
    connect(agreementScroll_, &QScrollBar::valueChanged, this, [this](int position) {
        agreementImage_->SetScrollOffset(position);
        update(kAgreementImagePlace);
    });

    for (const SkinButtonPlace& place : kSkinButtonPlaces)
        buttons_.at(place.button)->move(place.place);
    highSpeed_->move(kHighSpeedBoxPlace);
    // Run stays disabled after the skin is applied, until the controller enables it.
    buttons_.at(DialogButton::Run)->setEnabled(false);

    // Places are given in window pixels as x, y, width and height; for example, the current file
    // label sits at 112,195 and is 100 wide and 14 high.
    const std::pair<CTransparentStatic*, QRect> labels[] = {
        {currentFile_, {112, 195, 100, 14}},   {elapsedTime_, {112, 213, 100, 14}},
        {remainingTime_, {112, 231, 100, 14}}, {totalSize_, {276, 195, 100, 14}},
        {doneSize_, {276, 213, 100, 14}},      {speed_, {276, 231, 100, 14}},
        {percent_, {404, 249, 100, 14}},       {downloadFolder_, {56, 302, 280, 14}},
        {notice_, {56, 256, 400, 14}},
    };
    for (const auto& [label, place] : labels)
        label->setGeometry(place);

    agreement_->move(kAgreementBoxPlace);
    agreement_->show();
    agreementLabel_->move(kAgreementLabelPlace);
    agreementLabel_->show();
}

void CRAZUrezuzorerDlg::ApplyButtonPictures(const SkinPictures& pictures) {
    for (const SkinButtonPlace& place : kSkinButtonPlaces) {
        // A button whose pictures are missing from the skin keeps its caption and its frame.
        const std::optional<SkinButtonPictures> found =
            FindButtonPictures(pictures, QString::fromLatin1(place.pictureName));
        if (!found)
            continue;
        CButtonST& button = *buttons_.at(place.button);
        // The pictures show the button's text.
        button.setText(QString());
        // Each of the four states gets its own picture, all with the same transparent colour.
        button.SetStateBitmaps(found->normal, kSkinTransparentColor, found->hover, kSkinTransparentColor,
                               found->pressed, kSkinTransparentColor, found->disabled, kSkinTransparentColor);
        button.SetFrame(false, true);
        button.SetTransparentBackground(false);
        button.FitToImage();
    }
}

void CRAZUrezuzorerDlg::ApplyProgressBar(const SkinPictures& pictures) {
    const auto found = pictures.find(kProgressBarPicture);
    if (found == pictures.end())
        return;
    // The bar is set up only when the skin has a bar picture: a range of 0 to 100 to match percent
    // positions, and a %d%% text in the notice font.
    progress_->SetBarBitmap(found->second, true);
    progress_->SetBarRange(0, 100);
    progress_->SetBarPos(0);
    progress_->setFont(noticeFont_);
    progress_->SetBarText(QStringLiteral("%d%%"), 0x100);
    progress_->setGeometry(kProgressBarPlace);
}

void CRAZUrezuzorerDlg::ApplyFonts() {
    // Every label except the notice uses the label font; the notice uses the bold notice font, as
    // the progress bar does.
    for (CTransparentStatic* label : {remainingTime_, elapsedTime_, currentFile_, doneSize_, totalSize_,
                                      speed_, downloadFolder_, agreementLabel_, percent_})
        label->setFont(labelFont_);
    notice_->setFont(noticeFont_);
}

// ---- What the controller shows ----------------------------------------------------------------------

void CRAZUrezuzorerDlg::ShowTexts(const DialogTexts& texts) {
    // Maps each label to its text in DialogTexts. Every call rewrites all nine labels, so a text
    // that did not change is written again with its current value.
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
    progress_->SetBarPos(percent);
}

bool CRAZUrezuzorerDlg::IsHighSpeedChecked() const {
    return highSpeed_->isChecked();
}

void CRAZUrezuzorerDlg::SetHighSpeedChecked(bool checked) {
    highSpeed_->SetCheckState(checked ? 1 : 0, true);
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
    // The install notice moves to 53,265 before it is shown, a little off the layout's place of
    // 56,256.
    notice_->setGeometry(53, 265, 400, 14);
    notice_->show();
}

void CRAZUrezuzorerDlg::ApplySkin(const HIVEMESH_DATA_BUFFER& archive) {
    // QByteArray copies the archive's bytes, so the buffer need not outlive this call; the skin is
    // unpacked with the game code from the arguments.
    const QByteArray bytes(static_cast<const char*>(archive.pData), static_cast<qsizetype>(archive.cbData));
    ApplySkinPictures(UnpackSkin(bytes, QString::fromStdString(gameCode_)));
}

ResumeAnswer CRAZUrezuzorerDlg::AskResume() {
    // exec blocks until the question closes; then its answer and its apply-to-all choice are read.
    CResumeDlg question(this);
    question.exec();
    return {question.Answer(), question.ApplyToAll()};
}

void CRAZUrezuzorerDlg::ShowAgreement(std::function<void(bool enabled)> setButtonsEnabled) {
    // The agreement dialog gets the notice font, the controller's callback that enables or
    // disables buttons, and a way to close this window. That close goes through closeEvent, so the
    // controller still decides.
    AgreementOwner owner{this, noticeFont_, std::move(setButtonsEnabled), [this] { close(); }};
    agreementDialog_ = std::make_unique<CAgreeHtmlDlg>(std::move(owner), this);
    // Not modal: show returns at once and agreementDialog_ keeps the dialog, and a second call
    // destroys and replaces the first one.
    agreementDialog_->show();
}

void CRAZUrezuzorerDlg::RunLoadingDialog() {
    // The loading dialog is made once and reused; exec blocks in a nested loop until the user
    // closes it.
    if (loading_ == nullptr)
        loading_ = std::make_unique<CNowLoading>(this);
    loading_->exec();
}

void CRAZUrezuzorerDlg::EndDialog() {
    // The controller's normal end: the dialog ends with kEndedOk.
    EndWith(kEndedOk);
}
