/*
 * A progress bar that paints its done share by tiling a pattern picture once one is given, and
 * otherwise falls back to the default look. SetBarRange and SetBarPos keep their own range and
 * position next to QProgressBar's, and FilledWidth works out the painted width from them.
 */
#include "app/skinned_progress_bar.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

CProgressST::CProgressST(QWidget* parent) : QProgressBar(parent) {
    setRange(lower_, upper_);
    setValue(position_);
    setTextVisible(false);
}

bool CProgressST::SetBarBitmap(const QImage& pattern, bool repaint) {
    pattern_ = pattern;
    if (repaint)
        update();
    return true;
}

void CProgressST::SetBarRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    span_ = std::abs(upper - lower);
    if (span_ == 0)
        span_ = 1;
    setRange(lower, upper);
}

int CProgressST::SetBarPos(int pos) {
    const int previous = position_;
    // Clamped between the smaller and larger bound, so a reversed range clamps as well; the old
    // position is returned.
    position_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
    setValue(position_);
    return previous;
}

void CProgressST::SetBarText(const QString& format, std::uint32_t flags) {
    text_ = !format.isEmpty() && flags != 0 ? format : QString();
}

int CProgressST::FilledWidth() const {
    // Range 0..200 at position 50 gives percent 25; at width 102 the inner 100 pixels give 100 /
    // 100 * 25 = 25 filled pixels.
    const int percent = static_cast<int>((100.0 / span_) * (position_ - lower_));
    // Single precision on purpose: the bar's share is counted in whole hundredths of its inner width.
    return static_cast<int>(static_cast<float>(width() - 2) / 100.0f * static_cast<float>(percent));
}

void CProgressST::paintEvent(QPaintEvent* event) {
    if (pattern_.isNull()) {
        QProgressBar::paintEvent(event);
        return;
    }
    // Only the done share inside the one-pixel margin is painted; the rest shows what lies beneath.
    const int fill = FilledWidth();
    const int innerHeight = height() - 2;
    if (fill <= 0 || innerHeight <= 0)
        return;
    QPainter painter(this);
    painter.setClipRect(1, 1, fill, height() - 3);
    // Tiles start at (1, 1); the clip trims the last column of tiles to the filled width.
    for (int y = 0; y < innerHeight; y += pattern_.height()) {
        for (int x = 0; x < fill; x += pattern_.width())
            painter.drawImage(1 + x, 1 + y, pattern_);
    }
}
