#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

// Shows a window of a tall picture, as high as the control, starting at a row that the owner scrolls.
// The picture's width is stretched to the control's width; its white pixels let the parent show through.
class CScrollImage : public QWidget {
public:
    explicit CScrollImage(QWidget* parent);

    // Enables the control and takes `image` as its picture.
    void SetImage(const QImage& image);
    // Shows the picture from row `y` on; the owner keeps `y` within the picture.
    void SetScrollOffset(int y);

    int ScrollOffset() const { return offset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
    int offset_ = 0;
};
