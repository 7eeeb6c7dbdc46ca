#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <array>
#include <cstdint>

// An owner-drawn button that shows one picture per state (normal, hover, pressed, disabled). One colour
// of each picture is transparent: the parent shows through there. Created with `checkBox`, it keeps a
// check state that a click toggles and draws its pressed picture while checked.
class CButtonST : public QAbstractButton {
public:
    explicit CButtonST(QWidget* parent, bool checkBox = false);

    // Gives the four state pictures, each with its transparent colour. Without a normal picture no state
    // gets one; a state given a null picture shows none. Returns 0.
    std::uint32_t SetStateBitmaps(const QImage& normal, QRgb crNormal, const QImage& hover, QRgb crHover,
                                  const QImage& pressed, QRgb crPressed, const QImage& disabled,
                                  QRgb crDisabled);
    // Switches the raised and sunken border of the hover and pressed states on or off. Returns 0.
    std::uint32_t SetFrame(bool border, bool repaint);
    // Lets the parent show behind the pictures instead of filling the button with its colour.
    void SetTransparentBackground(bool repaint);
    // Sizes the button to its normal picture and places the picture at the top-left corner.
    void FitToImage();
    // Ticks or clears a check box; a push button ignores it. Returns 0.
    std::uint32_t SetCheckState(int check, bool repaint);
    // Restores the default colours. Returns 0.
    std::uint32_t ResetColors(bool repaint);

    bool IsHovered() const { return hover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum State { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

    void PaintBackground(QPainter& painter, const QRect& rect) const;
    void PaintFrame(QPainter& painter, const QRect& rect) const;
    void PaintBitmap(QPainter& painter, bool hasCaption, const QRect& item, QRect& caption) const;
    void PaintCaption(QPainter& painter, const QString& text, QRect caption) const;
    // Where a picture of `size` goes inside `item`; with a caption, the caption makes room for it.
    QRect PlaceImage(bool hasCaption, const QRect& item, QRect& caption, QSize size) const;
    void EndHover();
    void ReleaseImages();

    QPoint imageOrigin_{3, 3};
    const QPoint pressedOffset_{1, 1};
    bool hover_ = false;
    bool transparentBackground_ = false;
    bool pressed_ = false;
    bool disabled_ = false;
    const bool checkBox_;
    bool border_ = true;
    // One background and text colour for the normal, hovered, pressed and focused looks alike.
    QColor background_;
    QColor textColor_;
    // The state pictures with their transparent colour cut out; a null pixmap is no picture.
    std::array<QPixmap, 4> images_;
};
