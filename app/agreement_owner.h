#pragma once

#include <QFont>
#include <functional>

class QWidget;

// What a consent dialog uses of the main dialog: its window (which the HTML dialog drags along), its bold
// 13-pixel font for the label, its routine that enables or disables the Folder, Start, Stop and Close
// buttons together, and its close command (the window's own close, with its question).
struct AgreementOwner {
    QWidget* window = nullptr;
    QFont boldFont;
    std::function<void(bool enabled)> setButtonsEnabled;
    std::function<void()> close;
};

// What leaving a consent dialog does to its owner: gives its buttons back (an owner that stays open, with
// a running download whose close question the user declines, keeps working) and posts its close command.
void LeaveToOwner(const AgreementOwner& owner);
