#pragma once

#include <QImage>
#include <QPixmap>

// The picture with every pixel of exactly the colour `transparent` cut out of it, so that whatever lies
// beneath shows there when it is drawn.
QPixmap MaskedPicture(const QImage& image, QRgb transparent);
