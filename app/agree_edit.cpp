#include "app/agree_edit.h"

#include "app/consent_text.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>

namespace {

// From the text box's top edge to the top of the first line: it puts the link line's baseline just
// above the dialog's underline for every first visible line.
constexpr int kTextTop = 11;
// "돋움" where it is installed; NanumGothic has lines kConsentLinePitch pixels apart at this size.
constexpr int kFontPixelSize = 13;

} // namespace

CAgreeEdit::CAgreeEdit(AgreeEditListener& owner, QWidget* parent) : QPlainTextEdit(parent), owner_(owner) {
    QFont face;
    face.setFamilies({QStringLiteral("돋움"), QStringLiteral("NanumGothic")});
    face.setPixelSize(kFontPixelSize);
    setFont(face);
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    setViewportMargins(0, kTextTop, 0, 0);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    restoredCursor_ = viewport()->cursor();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int line) {
        owner_.InvalidateTextArea();
        owner_.OnFirstVisibleLine(line);
    });
}

int CAgreeEdit::FirstVisibleLine() const {
    return verticalScrollBar()->value();
}

void CAgreeEdit::wheelEvent(QWheelEvent* event) {
    owner_.InvalidateTextArea();
    QPlainTextEdit::wheelEvent(event);
    owner_.OnFirstVisibleLine(std::min(FirstVisibleLine(), kConsentLastFirstLine));
}

void CAgreeEdit::keyPressEvent(QKeyEvent* event) {
    owner_.InvalidateTextArea();
    QPlainTextEdit::keyPressEvent(event);
}

void CAgreeEdit::keyReleaseEvent(QKeyEvent* event) {
    QPlainTextEdit::keyReleaseEvent(event);
    owner_.OnFirstVisibleLine(FirstVisibleLine());
}

void CAgreeEdit::mousePressEvent(QMouseEvent* event) {
    owner_.InvalidateTextArea();
    QPlainTextEdit::mousePressEvent(event);
}

void CAgreeEdit::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    // The link areas are given in the text box's coordinates, the top margin included.
    const QPoint inBox = event->position().toPoint() + viewport()->geometry().topLeft();
    viewport()->setCursor(IsOverConsentLink(FirstVisibleLine(), inBox) ? QCursor(Qt::PointingHandCursor)
                                                                       : restoredCursor_);
}

void CAgreeEdit::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QTextCursor selection = textCursor();
    if (SelectionOpensConsentPage(selection.selectionStart(), selection.selectionEnd()))
        owner_.OnConsentLinkClicked();
}
