/*
 * Builds a pixmap with a transparency mask by making the image opaque, snapping pixels near the
 * key colour to that colour exactly, and building the mask from that snapped copy.
 */
#include "app/masked_picture.h"

#include <QBitmap>
#include <cstdlib>

namespace {

bool IsNear(QRgb pixel, QRgb colour, int tolerance) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// The picture as opaque pixels, with every pixel near `colour` set to exactly that colour.
QImage SnappedToColour(const QImage& image, QRgb colour, int tolerance) {
    // Converting to RGB32 gives every pixel full alpha, so the pixels and the key compare on equal
    // terms.
    QImage opaque = image.convertToFormat(QImage::Format_RGB32);
    // With tolerance 0 only exact matches count, so no snapping pass is needed.
    if (tolerance > 0) {
        for (int y = 0; y < opaque.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(opaque.scanLine(y));
            for (int x = 0; x < opaque.width(); ++x) {
                if (IsNear(row[x], colour, tolerance)) {
                    row[x] = colour;
                }
            }
        }
    }
    return opaque;
}

} // namespace

QPixmap MaskedPicture(const QImage& image, QRgb transparent, int tolerance) {
    // The key gets full alpha to match the converted pixels, so 0xFFFFFF becomes 0xFFFFFFFF.
    const QRgb opaqueColour = transparent | 0xFF000000u;
    // The pixmap keeps the original pixels; snapping only decides which pixels the mask selects,
    // and never changes a shown colour.
    QPixmap picture = QPixmap::fromImage(image);
    picture.setMask(QBitmap::fromImage(
        SnappedToColour(image, opaqueColour, tolerance).createMaskFromColor(opaqueColour, Qt::MaskInColor)));
    return picture;
}
