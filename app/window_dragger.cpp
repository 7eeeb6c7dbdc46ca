/*
 * Handles presses, moves and releases on the watched surface; dragging_ links them, so moves and
 * releases only act after an accepted press.
 */
#include "app/window_dragger.h"

#include <QMouseEvent>
#include <QWidget>

WindowDragger::WindowDragger(QWidget& window, QWidget& surface, std::function<bool(QPoint)> startsDrag)
    : QObject(&window), window_(window), startsDrag_(std::move(startsDrag)) {
    surface.installEventFilter(this);
}

bool WindowDragger::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton || (startsDrag_ && !startsDrag_(press->position().toPoint())))
            return false;
        dragging_ = true;
        // Global positions stay fixed while the window moves under the cursor, unlike positions
        // local to the surface.
        startCursor_ = press->globalPosition().toPoint();
        startCorner_ = window_.pos();
        return true;
    }
    case QEvent::MouseMove:
        if (!dragging_)
            return false;
        // Example: pressed at (100,100) with the corner at (10,10), cursor now at (130,95), so the
        // corner goes to (40,5).
        window_.move(startCorner_ + static_cast<QMouseEvent*>(event)->globalPosition().toPoint() -
                     startCursor_);
        return true;
    case QEvent::MouseButtonRelease:
        if (!dragging_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        dragging_ = false;
        return true;
    default:
        return false;
    }
}
