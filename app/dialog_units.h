#pragma once

#include <QRect>

// A rectangle given in dialog units of the 8-point dialog font, in pixels (a unit is 1.5 pixels wide and
// 1.625 pixels high).
inline QRect DialogUnits(int x, int y, int width, int height) {
    return {x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8};
}
