#pragma once

#include <QObject>
#include <QPoint>
#include <functional>

class QWidget;

// Moves a window by dragging: a press of the left button on `surface` (the window itself, or a part of
// it) remembers where the cursor and the window's corner were; while the button is held, the corner
// follows the cursor by the same offset; the release ends it. The events it acts on go no further. It
// watches `surface` as an event filter and lives as long as the window. GUI thread only.
class WindowDragger : public QObject {
public:
    // `startsDrag` tells whether a press at a point of `surface` starts a drag; empty means everywhere.
    WindowDragger(QWidget& window, QWidget& surface, std::function<bool(QPoint)> startsDrag = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    std::function<bool(QPoint)> startsDrag_;
    bool dragging_ = false;
    QPoint startCursor_;
    QPoint startCorner_;
};
