#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;

// The resume question: whether the partly downloaded files of the job are continued. The yes button
// answers 1, the no button 0; the hidden, ticked box applies the answer to every file. Closing the dialog
// any other way (Esc, Enter, the window's close) leaves the answer at 1.
class CResumeDlg : public QDialog {
public:
    explicit CResumeDlg(QWidget* parent = nullptr);

    std::uint8_t Answer() const { return answer_; }
    std::uint8_t ApplyToAll() const { return applyToAll_; }

    QPushButton* YesButton() const { return yes_; }
    QPushButton* NoButton() const { return no_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AnswerAndClose(std::uint8_t answer);

    QCheckBox* allFiles_;
    QLabel* title_;
    QLabel* question_;
    QPushButton* yes_;
    QPushButton* no_;
    std::uint8_t applyToAll_ = 1;
    std::uint8_t answer_ = 1;
};
