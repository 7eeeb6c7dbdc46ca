#pragma once

#include <QCursor>
#include <QPlainTextEdit>

// What the consent text box tells the dialog it sits in.
class AgreeEditListener {
public:
    // The dialog's text area is about to change (the underlines may move): repaint it.
    virtual void InvalidateTextArea() = 0;
    // The first visible line of the text after a scroll, a wheel turn or a key release.
    virtual void OnFirstVisibleLine(int line) = 0;
    // A click landed on the link.
    virtual void OnConsentLinkClicked() = 0;

protected:
    ~AgreeEditListener() = default;
};

// The read-only consent text: the face "돋움" (its fallback here) with one line every kConsentLinePitch
// pixels, no wrapping, a vertical scroll bar and no background of its own, so that the dialog's
// underlines show through. The cursor becomes a hand over the link areas, and a click on the link text
// asks the dialog to open the consent page. Runs on the GUI thread.
class CAgreeEdit : public QPlainTextEdit {
public:
    CAgreeEdit(AgreeEditListener& owner, QWidget* parent);

    int FirstVisibleLine() const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AgreeEditListener& owner_;
    // The viewport's own cursor, given back when the mouse leaves the link areas.
    QCursor restoredCursor_;
};
