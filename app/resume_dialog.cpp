/*
 * Builds the resume question at fixed dialog-unit positions and keeps its outcome in two byte
 * fields that are read after the dialog ends. Yes and No store their answer and close. The close
 * event copies the hidden box into applyToAll_. Enter accepts without passing through either, so
 * both fields keep their values.
 */
#include "app/resume_dialog.h"

#include "app/dialog_units.h"
#include "app/texts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

CResumeDlg::CResumeDlg(QWidget* parent)
    : QDialog(parent), allFiles_(new QCheckBox(QString::fromUtf8(kResumeAllFilesText), this)),
      title_(new QLabel(this)), question_(new QLabel(this)), yes_(new QPushButton(this)),
      no_(new QPushButton(this)) {
    setFixedSize(DialogUnits(0, 0, 216, 91).size());
    setWindowTitle(QString::fromUtf8(kAppDisplayName));

    allFiles_->setGeometry(DialogUnits(72, 53, 66, 10));
    // The box starts from applyToAll_, which is 1, so it is ticked while hidden, and closeEvent
    // copies that back unchanged.
    allFiles_->setChecked(applyToAll_ != 0);
    allFiles_->hide();
    title_->setGeometry(DialogUnits(7, 17, 202, 17));
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title_->setText(QString::fromUtf8(kAppDisplayName) + QString::fromUtf8(kResumeTitleAfterName));
    question_->setGeometry(DialogUnits(65, 36, 86, 8));
    question_->setText(QString::fromUtf8(kResumeQuestion));
    yes_->setGeometry(DialogUnits(31, 70, 54, 14));
    yes_->setText(QString::fromUtf8(kYesButtonText));
    no_->setGeometry(DialogUnits(132, 70, 54, 14));
    no_->setText(QString::fromUtf8(kResumeNoButtonText));
    // Enter ends the dialog as it stands instead of pressing a button.
    yes_->setAutoDefault(false);
    no_->setAutoDefault(false);

    connect(yes_, &QPushButton::clicked, this, [this] { AnswerAndClose(1); });
    connect(no_, &QPushButton::clicked, this, [this] { AnswerAndClose(0); });
}

void CResumeDlg::AnswerAndClose(std::uint8_t answer) {
    // The answer is stored before close(), so Answer() holds it once the dialog has ended.
    answer_ = answer;
    close();
}

void CResumeDlg::closeEvent(QCloseEvent* event) {
    // Runs for the buttons and for the window's close, but not for accept() from Enter.
    applyToAll_ = allFiles_->isChecked() ? 1 : 0;
    QDialog::closeEvent(event);
}

void CResumeDlg::keyPressEvent(QKeyEvent* event) {
    // The main Return key and the keypad Enter both accept, so the answer stays at its current
    // value.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
