#include "app/masked_picture.h"

#include <QBitmap>

QPixmap MaskedPicture(const QImage& image, QRgb transparent) {
    QPixmap picture = QPixmap::fromImage(image);
    const QImage opaque = image.convertToFormat(QImage::Format_RGB32);
    picture.setMask(
        QBitmap::fromImage(opaque.createMaskFromColor(transparent | 0xFF000000u, Qt::MaskInColor)));
    return picture;
}
