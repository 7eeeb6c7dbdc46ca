#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QMovie;

// Shown while the installer is checked and started: an animation and a line of text on white. It stays
// until the application ends or the user closes it.
class CNowLoading : public QDialog {
public:
    explicit CNowLoading(QWidget* parent = nullptr);
    ~CNowLoading() override;

    // Whether the animation runs (it does not when its picture could not be loaded).
    bool IsAnimating() const;
    QString Text() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void StopAnimation();

    QLabel* picture_;
    QLabel* text_;
    std::unique_ptr<QMovie> movie_;
};
