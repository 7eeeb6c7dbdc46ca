/*
 * Builds the frameless consent dialog and receives the consent text box's reports through the
 * AgreeEditListener overrides. The constructor lays out the white window, the text box, the label
 * and two flat buttons. OnFirstVisibleLine stores the underlines for the new first line and
 * repaints the text area, and paintEvent draws them over the base paint. Agreeing gives the owner
 * its buttons back before accept. Exiting asks the message box service first and, only on Ok,
 * hands the owner to LeaveToOwner and ends through the base reject.
 */
#include "app/agree_dialog.h"

#include "app/app_settings.h"
#include "app/dialog_units.h"
#include "app/message_box.h"
#include "app/texts.h"
#include "app/url_handler.h"
#include "app/window_dragger.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <utility>

namespace {

constexpr QSize kWindowSize(602, 254);
// Where the dialog opens, from its owner's top-left corner.
constexpr QPoint kOffsetFromOwner(20, 100);

void PaintWhite(QWidget& widget) {
    QPalette colours = widget.palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    widget.setPalette(colours);
    widget.setAutoFillBackground(true);
}

} // namespace

CAgreeDlg::CAgreeDlg(AgreementOwner owner, MessageBoxService& boxes, UrlHandler& urls, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), owner_(std::move(owner)), boxes_(boxes),
      urls_(urls), edit_(new CAgreeEdit(*this, this)), label_(new QLabel(this)) {
    PaintWhite(*this);
    new WindowDragger(*this, *this);
    setFixedSize(kWindowSize);
    // With no owner window the dialog keeps the position Qt gives it.
    if (owner_.window != nullptr)
        move(owner_.window->pos() + kOffsetFromOwner);

    // The box is 80 pixels shorter than the window, 254 - 80 = 174 pixels, which leaves the rows
    // below for the label and the buttons.
    edit_->setGeometry(5, 10, 575, height() - 80);
    edit_->setPlainText(QString::fromUtf8(kConsentText));

    label_->setGeometry(178, 204, 370, 14);
    label_->setFont(owner_.boldFont);
    label_->setText(QString::fromUtf8(kAgreementLabelText));

    auto* agree = new QPushButton(QString::fromUtf8(kAgreeButtonText), this);
    agree->setGeometry(DialogUnits(136, 111, 52, 11));
    agree->setFlat(true);
    auto* exit = new QPushButton(QString::fromUtf8(kExitButtonText), this);
    exit->setGeometry(DialogUnits(212, 111, 52, 11));
    exit->setFlat(true);
    connect(agree, &QPushButton::clicked, this, [this] { OnAgree(); });
    connect(exit, &QPushButton::clicked, this, [this] { OnExit(); });
}

void CAgreeDlg::OnAgree() {
    if (owner_.setButtonsEnabled)
        owner_.setButtonsEnabled(true);
    accept();
}

void CAgreeDlg::OnExit() {
    // Any answer other than Ok, Cancel included, returns here and leaves the dialog open.
    if (boxes_.show(kExitQuestion, kAppDisplayName, MessageBoxButtons::OkCancel, MessageBoxIcon::None) !=
        MessageBoxAnswer::Ok)
        return;
    LeaveToOwner(owner_);
    // The base reject is called directly, because this class's reject leads back to OnExit and
    // would ask again.
    QDialog::reject();
}

void CAgreeDlg::reject() {
    OnExit();
}

void CAgreeDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Each underline is two lines: at its height and one pixel above.
    QPainter painter(this);
    painter.setPen(Qt::black);
    for (const std::optional<QLine>& line : {underlines_.first, underlines_.second}) {
        if (!line)
            continue;
        painter.drawLine(*line);
        // For a line from (275, 170) to (530, 170), the second stroke runs at y 169.
        painter.drawLine(line->translated(0, -1));
    }
}

void CAgreeDlg::InvalidateTextArea() {
    update(kConsentTextArea);
}

void CAgreeDlg::OnFirstVisibleLine(int line) {
    underlines_ = ConsentUnderlinesFor(line);
    update(kConsentTextArea);
}

void CAgreeDlg::OnConsentLinkClicked() {
    urls_.OpenUrl(ConsentPageUrl());
}
