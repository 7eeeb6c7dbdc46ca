/*
 * A fixed-size loading dialog on a white background, with an animated picture above a centred line
 * of text, both placed in dialog units. The movie is kept only when its resource loads, and it is
 * stopped and taken off its label both when the dialog closes and when it is destroyed.
 */
#include "app/loading_dialog.h"

#include "app/dialog_units.h"
#include "app/texts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMovie>
#include <QPalette>

// Outside any namespace, as the resource initialiser requires.
static void InitLoadingResources() {
    Q_INIT_RESOURCE(loading);
}

namespace {

constexpr char kLoadingAnimation[] = ":/falmire/loading.gif";

} // namespace

CNowLoading::CNowLoading(QWidget* parent)
    : QDialog(parent), picture_(new QLabel(this)), text_(new QLabel(this)) {
    // The embedded resources are registered before the animation's resource path is opened below.
    InitLoadingResources();
    setFixedSize(DialogUnits(0, 0, 213, 86).size());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    picture_->setGeometry(QRect(DialogUnits(90, 18, 20, 20).topLeft(), QSize(64, 64)));
    text_->setGeometry(DialogUnits(8, 67, 195, 8).adjusted(0, 0, 0, 4));
    text_->setAlignment(Qt::AlignCenter);
    text_->setText(QString::fromUtf8(kLoadingText));

    auto movie = std::make_unique<QMovie>(QString::fromLatin1(kLoadingAnimation), QByteArray("gif"));
    // A picture that does not load leaves movie_ null, so IsAnimating reports false and
    // StopAnimation does nothing.
    if (movie->isValid()) {
        movie_ = std::move(movie);
        picture_->setMovie(movie_.get());
        movie_->start();
    }
}

CNowLoading::~CNowLoading() {
    StopAnimation();
}

bool CNowLoading::IsAnimating() const {
    return movie_ != nullptr && movie_->state() == QMovie::Running;
}

QString CNowLoading::Text() const {
    return text_->text();
}

void CNowLoading::closeEvent(QCloseEvent* event) {
    StopAnimation();
    QDialog::closeEvent(event);
}

void CNowLoading::StopAnimation() {
    if (movie_ == nullptr)
        return;
    movie_->stop();
    // The label is cleared before the reset, so that it does not keep a pointer to the deleted
    // movie.
    picture_->setMovie(nullptr);
    movie_.reset();
}
