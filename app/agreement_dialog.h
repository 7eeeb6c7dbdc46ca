#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// What a consent dialog needs from the main dialog: enabling or disabling its Folder, Start, Stop and
// Close buttons together, and closing it as its window's close command does.
struct AgreementOwner {
    std::function<void(bool enabled)> setButtonsEnabled;
    std::function<void()> close;
};

// The label under both consent texts.
inline constexpr char kAgreementLabelText[] = "상기 주의사항과 정보 수집에 동의합니다.";

// The consent dialog with a scrolling notice: agreeing enables the owner's buttons; leaving asks once and
// then closes the owner.
class CAgreeDlg : public QDialog {
public:
    CAgreeDlg(AgreementOwner owner, QWidget* parent = nullptr);

    void OnAgree();
    void OnExit();

    QString ConsentText() const;
    QString LabelText() const;

private:
    AgreementOwner owner_;
    QPlainTextEdit* text_;
    QLabel* label_;
};

// The consent dialog that the main dialog creates when its agreement flag is set: a label and the agree
// and exit buttons. Keys are ignored, so that Esc and Enter cannot end it without an answer.
class CAgreeHtmlDlg : public QDialog {
public:
    CAgreeHtmlDlg(AgreementOwner owner, QWidget* parent = nullptr);

    void OnAgree();
    void OnExit();

    QString LabelText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AgreementOwner owner_;
    QLabel* label_;
};
