/*
 * Draws a horizontal band of a masked picture: SetImage masks white and repaints, SetScrollOffset
 * moves the band's top row, and paintEvent stretches that band over the widget.
 */
#include "app/scroll_image.h"

#include "app/masked_picture.h"

#include <QPainter>

namespace {

// White pixels of the picture let the parent show through.
constexpr QRgb kTransparentWhite = 0xFFFFFF;

} // namespace

CScrollImage::CScrollImage(QWidget* parent) : QWidget(parent) {}

void CScrollImage::SetImage(const QImage& image) {
    setEnabled(true);
    picture_ = MaskedPicture(image, kTransparentWhite);
    update();
}

void CScrollImage::SetScrollOffset(int y) {
    offset_ = y;
    update();
}

void CScrollImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    // The source is the picture's full width and the widget's height from offset_; offset 100 in a
    // widget 50 high shows rows 100 to 149.
    painter.drawPixmap(rect(), picture_, QRect(0, offset_, picture_.width(), height()));
}
