#include "app/transparent_label.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>

namespace {

const QColor kLabelText(0xEF, 0xEF, 0xEF);

} // namespace

CTransparentStatic::CTransparentStatic(QWidget* parent) : QLabel(parent) {
    SetColors(kLabelText);
}

void CTransparentStatic::SetColors(const QColor& text, const QColor& textBackground) {
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, text);
    setPalette(colors);
    textBackground_ = textBackground;
    update();
}

// The label fills nothing itself, so Qt paints the parent behind it first and a shorter text leaves no
// trace of a longer one.
void CTransparentStatic::paintEvent(QPaintEvent* event) {
    if (textBackground_.isValid() && !text().isEmpty()) {
        QPainter painter(this);
        painter.fillRect(
            style()->itemTextRect(fontMetrics(), contentsRect(), static_cast<int>(alignment()), true, text()),
            textBackground_);
    }
    QLabel::paintEvent(event);
}
