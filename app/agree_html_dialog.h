#pragma once

#include "app/agreement_owner.h"

#include <QDialog>

class QLabel;
class QTextBrowser;

// The consent dialog that the main dialog opens when its agreement flag asks for it: the bundled consent
// page (with its own agree and exit buttons "Button1" and "Button2"; a press on the rest of the page
// drags the window), the label and the agree and exit buttons. Agreeing gives the owner its buttons
// back; leaving, by the exit buttons or the window's close, does too and then closes the owner. Every
// key is swallowed, so that no key ends it without an answer. The owner follows the dialog when it
// moves. Runs on the GUI thread.
class CAgreeHtmlDlg : public QDialog {
public:
    CAgreeHtmlDlg(AgreementOwner owner, QWidget* parent = nullptr);

    void OnAgree();
    void OnExit();
    // The window's close: as the exit button.
    void reject() override;

    QTextBrowser* Page() const { return page_; }
    QLabel* Label() const { return label_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void OnPageLink(const QUrl& link);

    AgreementOwner owner_;
    QTextBrowser* page_;
    QLabel* label_;
};
