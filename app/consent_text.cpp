/*
 * Works out, from the first visible line, where the link underlines go and where the hand cursor
 * shows, and tests a selection against the link's character range.
 */
#include "app/consent_text.h"

ConsentUnderlines ConsentUnderlinesFor(int firstVisibleLine) {
    const int lift = kConsentLinePitch * firstVisibleLine;
    ConsentUnderlines lines;
    if (firstVisibleLine < 8)
        return lines;
    lines.first = QLine(275, 290 - lift, 530, 290 - lift);
    if (firstVisibleLine >= 11)
        lines.second = QLine(5, 350 - lift, 85, 350 - lift);
    return lines;
}

namespace {

// Inside the rectangle with its borders excluded.
bool StrictlyInside(QPoint point, int left, int top, int right, int bottom) {
    return point.x() > left && point.x() < right && point.y() > top && point.y() < bottom;
}

} // namespace

bool IsOverConsentLink(int firstVisibleLine, QPoint point) {
    const int lift = kConsentLinePitch * firstVisibleLine;
    if (firstVisibleLine <= 9)
        return false;
    if (StrictlyInside(point, 305, 305 - lift, 540, 325 - lift))
        return true;
    return firstVisibleLine > 10 && StrictlyInside(point, 0, 320 - lift, 80, 340 - lift);
}

bool SelectionOpensConsentPage(int start, int end) {
    // A plain click leaves start equal to end, so any click position from 759 to 788 counts.
    return start >= kConsentLinkStart && end < kConsentLinkEnd;
}
