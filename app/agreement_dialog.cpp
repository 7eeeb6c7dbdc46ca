/*
 * Defines a second pair of consent dialogs over an AgreementOwner that holds only the two
 * std::function members. CAgreeDlg shows a fixed notice in a read-only text box with a label and
 * agree and exit buttons. Agreeing calls setButtonsEnabled(true) before accept. Exiting asks in a
 * modal box with its own confirm and cancel buttons, then calls the owner's close and reject.
 * CAgreeHtmlDlg shows only the label and the two buttons, swallows key presses, and ends itself
 * before calling the owner. ConsentText and LabelText read back what the widgets hold.
 */
#include "app/agreement_dialog.h"

#include "app/app_settings.h"
#include "app/dialog_units.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <utility>

namespace {

// The notice names the parties of a deployment; whoever deploys the program supplies its final wording.
constexpr char kConsentText[] =
    "1. 게임 클라이언트는 다운로드 프로그램으로 받습니다.\n"
    "2. 다운로드 프로그램은 클라이언트의 일부를 이용자 사이에 전달하며, 이를 위해 각 이용자의 저장 공간과 "
    "자원의 일부를 사용합니다.\n"
    "3. 이 목적으로만 컴퓨터의 정보(접속 IP 주소와 포트부터)를 수집합니다.\n";

void MakeWhite(QWidget& widget) {
    QPalette colours = widget.palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    widget.setPalette(colours);
    widget.setAutoFillBackground(true);
}

} // namespace

CAgreeDlg::CAgreeDlg(AgreementOwner owner, QWidget* parent)
    : QDialog(parent), owner_(std::move(owner)), text_(new QPlainTextEdit(this)), label_(new QLabel(this)) {
    MakeWhite(*this);
    setFixedSize(602, 254);
    // Only a parent moves the dialog, 20 pixels right and 100 down from the parent's position;
    // without one Qt places it.
    if (parent != nullptr)
        move(parent->pos() + QPoint(20, 100));
    // height() already reads 254 after setFixedSize, so the box is 174 pixels tall.
    text_->setGeometry(5, 10, 575, height() - 80);
    text_->setReadOnly(true);
    QFont font(QStringLiteral("돋움"));
    font.setPixelSize(12);
    text_->setFont(font);
    text_->setPlainText(QString::fromUtf8(kConsentText));
    label_->setGeometry(178, 204, 370, 14);
    label_->setText(QString::fromUtf8(kAgreementLabelText));

    auto* agree = new QPushButton(QStringLiteral("동의"), this);
    agree->setGeometry(DialogUnits(136, 111, 52, 11));
    auto* exit = new QPushButton(QStringLiteral("종료"), this);
    exit->setGeometry(DialogUnits(212, 111, 52, 11));
    connect(agree, &QPushButton::clicked, this, [this] { OnAgree(); });
    connect(exit, &QPushButton::clicked, this, [this] { OnExit(); });
}

void CAgreeDlg::OnAgree() {
    // The owner must supply setButtonsEnabled: calling an empty std::function throws
    // std::bad_function_call.
    owner_.setButtonsEnabled(true);
    accept();
}

void CAgreeDlg::OnExit() {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppDisplayName),
                    QStringLiteral("프로그램을 종료합니다."), QMessageBox::NoButton, this);
    QPushButton* ok = box.addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
    // The cancel button is the escape button, so Esc and closing the box both count as not
    // confirming.
    box.setEscapeButton(box.addButton(QStringLiteral("취소"), QMessageBox::RejectRole));
    box.setDefaultButton(ok);
    box.exec();
    // The clicked button is compared with ok rather than with exec's result, because exec returns
    // an opaque value when the buttons are custom ones.
    if (box.clickedButton() != ok)
        return;
    // The owner's close runs first, while this dialog is still open, and reject follows.
    owner_.close();
    reject();
}

QString CAgreeDlg::ConsentText() const {
    return text_->toPlainText();
}

QString CAgreeDlg::LabelText() const {
    return label_->text();
}

CAgreeHtmlDlg::CAgreeHtmlDlg(AgreementOwner owner, QWidget* parent)
    : QDialog(parent), owner_(std::move(owner)), label_(new QLabel(this)) {
    MakeWhite(*this);
    label_->setGeometry(30, 270, 400, 14);
    QFont bold = label_->font();
    bold.setPixelSize(13);
    bold.setBold(true);
    label_->setFont(bold);
    label_->setText(QString::fromUtf8(kAgreementLabelText));
    // The label's row at y 270 lies inside the fixed 300-pixel height.
    setFixedSize(460, 300);

    auto* agree = new QPushButton(QStringLiteral("동의"), this);
    agree->setGeometry(DialogUnits(170, 152, 50, 14));
    auto* exit = new QPushButton(QStringLiteral("종료"), this);
    exit->setGeometry(DialogUnits(226, 152, 50, 14));
    connect(agree, &QPushButton::clicked, this, [this] { OnAgree(); });
    connect(exit, &QPushButton::clicked, this, [this] { OnExit(); });
}

void CAgreeHtmlDlg::OnAgree() {
    // Unlike CAgreeDlg, this dialog ends before the owner's buttons are enabled, and OnExit
    // likewise rejects before closing the owner.
    accept();
    owner_.setButtonsEnabled(true);
}

void CAgreeHtmlDlg::OnExit() {
    reject();
    owner_.close();
}

QString CAgreeHtmlDlg::LabelText() const {
    return label_->text();
}

void CAgreeHtmlDlg::keyPressEvent(QKeyEvent* event) {
    // Accepting every key press without calling the base keeps QDialog from acting on Esc and
    // Enter.
    event->accept();
}
