#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

// The button sets and icons of the application's message boxes.
enum class MessageBoxButtons { Ok, OkCancel, YesNo, RetryCancel };
enum class MessageBoxIcon { None, Information, Error };

// The answer of a box, numbered like the platform's dialog results. None means the box gave no answer:
// it could not be shown, or it was ended because the application is quitting. Callers treat None like
// Cancel or No.
enum class MessageBoxAnswer { None = 0, Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };

// Shows a modal message box and answers which button ended it. May be called from any thread; the box
// itself always runs on the GUI thread.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;

    virtual MessageBoxAnswer show(const std::string& text, const std::string& caption,
                                  MessageBoxButtons buttons, MessageBoxIcon icon) = 0;
};

// Message boxes on screen: a QMessageBox over `owner` (or without owner), with the Korean button texts,
// as wide as the longest line of its text so that a line never wraps inside a word or a size (a line
// wider than the screen aside). A call from another thread waits while the GUI thread runs the box.
class QtMessageBoxService final : public MessageBoxService {
public:
    explicit QtMessageBoxService(QWidget* owner = nullptr);

    MessageBoxAnswer show(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                          MessageBoxIcon icon) override;

private:
    MessageBoxAnswer showOnGuiThread(const std::string& text, const std::string& caption,
                                     MessageBoxButtons buttons, MessageBoxIcon icon);

    QPointer<QWidget> owner_;
};
