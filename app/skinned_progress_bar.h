#pragma once

#include <QImage>
#include <QProgressBar>
#include <QString>
#include <cstdint>

// The download progress bar. Given a pattern picture, it paints the done share of its inner width with
// copies of the pattern side by side and row under row; without one it is an ordinary progress bar.
class CProgressST : public QProgressBar {
public:
    explicit CProgressST(QWidget* parent);

    // Takes `pattern` as the bar's picture; a null image goes back to the ordinary bar. Returns true.
    bool SetBarBitmap(const QImage& pattern, bool repaint);
    void SetBarRange(int lower, int upper);
    // Clamps `pos` into the range and shows it. Returns the previous position.
    int SetBarPos(int pos);
    // Keeps `format` as the bar's text when it and `flags` are given; the bar does not draw it.
    void SetBarText(const QString& format, std::uint32_t flags);

    const QString& BarText() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The width in pixels that the pattern covers at the current position.
    int FilledWidth() const;

    int lower_ = 0;
    int upper_ = 100;
    int span_ = 100;
    int position_ = 0;
    QImage pattern_;
    QString text_;
};
