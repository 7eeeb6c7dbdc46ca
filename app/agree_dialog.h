#pragma once

#include "app/agree_edit.h"
#include "app/agreement_owner.h"
#include "app/consent_text.h"

#include <QDialog>

class MessageBoxService;
class QLabel;
class UrlHandler;

// The plain consent dialog: a frameless white window of 602 x 254 pixels beside its owner with the
// scrolling consent text, the label under it and the agree and exit buttons. Agreeing gives the owner
// its buttons back; leaving asks once and then closes the owner. Esc and the window's close leave the
// same way. The link in the text is underlined as it scrolls into view and opens the consent page with
// the desktop's URL handler. The window is dragged by its surface. Runs on the GUI thread.
class CAgreeDlg : public QDialog, private AgreeEditListener {
public:
    CAgreeDlg(AgreementOwner owner, MessageBoxService& boxes, UrlHandler& urls, QWidget* parent = nullptr);

    void OnAgree();
    void OnExit();
    // Esc and the window's close: as the exit button.
    void reject() override;

    CAgreeEdit* Edit() const { return edit_; }
    QLabel* Label() const { return label_; }
    const ConsentUnderlines& Underlines() const { return underlines_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // AgreeEditListener
    void InvalidateTextArea() override;
    void OnFirstVisibleLine(int line) override;
    void OnConsentLinkClicked() override;

    AgreementOwner owner_;
    MessageBoxService& boxes_;
    UrlHandler& urls_;
    CAgreeEdit* edit_;
    QLabel* label_;
    ConsentUnderlines underlines_;
};
