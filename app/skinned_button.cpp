#include "app/skinned_button.h"

#include "app/masked_picture.h"

#include <QGuiApplication>
#include <QPainter>

namespace {

const QColor kButtonBackground(0xFF, 0xFF, 0xFF);
const QColor kButtonText(0x66, 0x66, 0x66);
// How far a button picture's pixel may stray from the transparent colour and still count as it. Skin
// pictures are JPEGs, which give a flat magenta area back only nearly magenta ((255, 0, 254) and the like);
// this absorbs that. The blend of magenta into a picture's rounded edge is no colour of either side, and no
// tolerance that spares the picture removes it: a skin keeps its edges hard and its quality high.
constexpr int kJpegColourTolerance = 40;

} // namespace

CButtonST::CButtonST(QWidget* parent, bool checkBox) : QAbstractButton(parent), checkBox_(checkBox) {
    setCheckable(checkBox);
    setFocusPolicy(Qt::StrongFocus);
    ResetColors(false);
}

std::uint32_t CButtonST::SetStateBitmaps(const QImage& normal, QRgb crNormal, const QImage& hover,
                                         QRgb crHover, const QImage& pressed, QRgb crPressed,
                                         const QImage& disabled, QRgb crDisabled) {
    ReleaseImages();
    if (!normal.isNull()) {
        const std::array<std::pair<const QImage*, QRgb>, 4> given = {
            {{&normal, crNormal}, {&hover, crHover}, {&pressed, crPressed}, {&disabled, crDisabled}}};
        for (std::size_t state = 0; state < given.size(); ++state) {
            if (!given[state].first->isNull())
                images_[state] =
                    MaskedPicture(*given[state].first, given[state].second, kJpegColourTolerance);
        }
    }
    update();
    return 0;
}

std::uint32_t CButtonST::SetFrame(bool border, bool repaint) {
    border_ = border;
    if (repaint)
        update();
    return 0;
}

void CButtonST::SetTransparentBackground(bool repaint) {
    transparentBackground_ = true;
    if (repaint)
        update();
}

void CButtonST::FitToImage() {
    if (images_[Normal].isNull())
        return;
    imageOrigin_ = QPoint(0, 0);
    resize(images_[Normal].size());
}

std::uint32_t CButtonST::SetCheckState(int check, bool repaint) {
    if (checkBox_) {
        setChecked(check != 0);
        if (repaint)
            update();
    }
    return 0;
}

std::uint32_t CButtonST::ResetColors(bool repaint) {
    background_ = kButtonBackground;
    textColor_ = kButtonText;
    if (repaint)
        update();
    return 0;
}

void CButtonST::ReleaseImages() {
    images_ = {};
}

// ---- Drawing ----------------------------------------------------------------------------------------

void CButtonST::paintEvent(QPaintEvent*) {
    // A check box also looks pressed while it is ticked.
    pressed_ = isDown() || (checkBox_ && isChecked());
    disabled_ = !isEnabled();

    QPainter painter(this);
    const QRect item = rect();
    // With the transparent background the parent's pixels are already under the button.
    if (!transparentBackground_)
        PaintBackground(painter, item);
    PaintFrame(painter, item);

    const QString caption = text();
    QRect captionRect = item;
    if (!images_[Normal].isNull())
        PaintBitmap(painter, !caption.isEmpty(), item, captionRect);
    if (!caption.isEmpty())
        PaintCaption(painter, caption, captionRect);
}

void CButtonST::PaintBackground(QPainter& painter, const QRect& rect) const {
    painter.fillRect(rect, background_);
}

void CButtonST::PaintFrame(QPainter& painter, const QRect& rect) const {
    if (!border_ || (!pressed_ && !hover_))
        return;
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    // Sunken while pressed, raised while hovered.
    const QColor topLeft = pressed_ ? shadow : light;
    const QColor bottomRight = pressed_ ? light : shadow;
    const QRect r = rect.adjusted(0, 0, -1, -1);
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

void CButtonST::PaintBitmap(QPainter& painter, bool hasCaption, const QRect& item, QRect& caption) const {
    // No fallback: a state without a picture shows none.
    const State state = pressed_ ? Pressed : disabled_ ? Disabled : hover_ ? Hover : Normal;
    const QPixmap& picture = images_[state];
    if (picture.isNull())
        return;
    const QRect place = PlaceImage(hasCaption, item, caption, picture.size());
    painter.drawPixmap(place.topLeft(), picture);
}

QRect CButtonST::PlaceImage(bool hasCaption, const QRect& item, QRect& caption, QSize size) const {
    QRect image = item;
    if (!hasCaption) {
        image.moveLeft(image.left() + (item.width() - size.width()) / 2);
    } else {
        image.moveLeft(image.left() + imageOrigin_.x());
        caption.setLeft(caption.left() + size.width() + imageOrigin_.x());
    }
    image.moveTop(image.top() + (item.height() - size.height()) / 2);
    if (pressed_ && !checkBox_)
        image.translate(pressedOffset_);
    return image;
}

void CButtonST::PaintCaption(QPainter& painter, const QString& text, QRect caption) const {
    if (pressed_ && !checkBox_)
        caption.translate(pressedOffset_);
    constexpr int flags = Qt::AlignCenter | Qt::TextWordWrap;
    if (disabled_) {
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(caption.translated(1, 1), flags, text);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(caption, flags, text);
        return;
    }
    painter.setPen(textColor_);
    painter.drawText(caption, flags, text);
}

// ---- Hover ------------------------------------------------------------------------------------------

void CButtonST::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // A drag that enters the button does not light it.
    if ((QGuiApplication::mouseButtons() & Qt::LeftButton) != 0 && !hover_)
        return;
    if (!hover_) {
        hover_ = true;
        update();
    }
}

void CButtonST::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    EndHover();
}

void CButtonST::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    EndHover();
}

void CButtonST::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        EndHover();
}

void CButtonST::EndHover() {
    if (!hover_)
        return;
    hover_ = false;
    update();
}
