#pragma once

#include <QImage>
#include <QPixmap>

// The picture with every pixel of the colour `transparent` cut out of it, so that whatever lies beneath
// shows there when it is drawn. A pixel counts as that colour when none of its red, green and blue parts
// differs from it by more than `tolerance`: pictures stored as JPEG never give a colour back exactly.
QPixmap MaskedPicture(const QImage& image, QRgb transparent, int tolerance = 0);
