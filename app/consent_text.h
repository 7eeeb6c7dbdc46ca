#pragma once

#include "app/texts.h"

#include <QLine>
#include <QPoint>
#include <QRect>
#include <optional>

// Where the link of the plain consent dialog's text (kConsentText in texts.h) lies. The text is shown
// without wrapping, one line every kConsentLinePitch pixels; the link is the characters
// [kConsentLinkStart, kConsentLinkEnd) on line 17, and line 21 begins with the contact line. The underline
// and hand-cursor positions below are fixed pixel positions that follow the first visible line of the text.

inline constexpr int kConsentLinkStart = 759;
inline constexpr int kConsentLinkEnd = 789;
inline constexpr int kConsentLinePitch = 15;
// The first visible line as far as the wheel can take it.
inline constexpr int kConsentLastFirstLine = 12;
// The consent dialog's text area, repainted whenever the underlines may move.
inline constexpr QRect kConsentTextArea(QPoint(5, 10), QPoint(574, 189));

// The two link underlines of the dialog for a first visible line; each is drawn at its height and one
// pixel above. Neither shows before line 8, the second not before line 11.
struct ConsentUnderlines {
    std::optional<QLine> first;
    std::optional<QLine> second;
};
ConsentUnderlines ConsentUnderlinesFor(int firstVisibleLine);

// Whether the cursor at `point` (the text box's own coordinates) is over the link areas, where it becomes
// a hand: from line 10 on the link line, from line 11 on also the start of the contact line.
bool IsOverConsentLink(int firstVisibleLine, QPoint point);

// Whether a click that left the selection [start, end) lies on the link, which opens the consent page.
bool SelectionOpensConsentPage(int start, int end);
