#pragma once

#include "app/message_box.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace app_test {

// Message boxes that answer from a script and record what they were asked.
class ScriptedMessageBoxes : public MessageBoxService {
public:
    struct Shown {
        std::string text;
        std::string caption;
        MessageBoxButtons buttons;
        MessageBoxIcon icon;
    };

    // Answers in order; once they are used up, each box answers its first button (Ok, Yes, Retry).
    void Answer(std::initializer_list<MessageBoxAnswer> answers) {
        std::lock_guard lock(mutex_);
        answers_.insert(answers_.end(), answers);
    }

    // Forgets the answers and the boxes shown.
    void Reset() {
        std::lock_guard lock(mutex_);
        answers_.clear();
        shown_.clear();
    }

    // Runs while a box is shown, as a modal box runs its own loop.
    std::function<void(const Shown&)> whileShown;

    std::vector<Shown> Boxes() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Shown& box : Boxes())
            texts.push_back(box.text);
        return texts;
    }

    MessageBoxAnswer show(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                          MessageBoxIcon icon) override {
        const Shown box{text, caption, buttons, icon};
        MessageBoxAnswer answer = FirstButton(buttons);
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(box);
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
        }
        if (whileShown)
            whileShown(box);
        return answer;
    }

private:
    static MessageBoxAnswer FirstButton(MessageBoxButtons buttons) {
        switch (buttons) {
        case MessageBoxButtons::YesNo:
            return MessageBoxAnswer::Yes;
        case MessageBoxButtons::RetryCancel:
            return MessageBoxAnswer::Retry;
        case MessageBoxButtons::Ok:
        case MessageBoxButtons::OkCancel:
            break;
        }
        return MessageBoxAnswer::Ok;
    }

    mutable std::mutex mutex_;
    std::deque<MessageBoxAnswer> answers_;
    std::vector<Shown> shown_;
};

} // namespace app_test
