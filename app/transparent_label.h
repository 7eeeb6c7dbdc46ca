#pragma once

#include <QLabel>

// A text label without a background of its own: the parent shows behind its text, and a new text leaves
// no trace of the old one. Its text is light grey unless the owner colours it.
class CTransparentStatic : public QLabel {
public:
    explicit CTransparentStatic(QWidget* parent);

    // Draws the label's text in `text` on its parent's pixels or, with a `textBackground`, in a box of
    // that colour as large as the text; the rest of the label shows the parent in both cases.
    void SetColors(const QColor& text, const QColor& textBackground = QColor());

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor textBackground_;
};
