#include "app/agree_html_dialog.h"

#include "app/dialog_units.h"
#include "app/texts.h"
#include "app/window_dragger.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <utility>

// Outside any namespace, as the resource initialiser requires.
static void InitAgreementResources() {
    Q_INIT_RESOURCE(agreement);
}

namespace {

constexpr QSize kWindowSize(460, 300);
constexpr QRect kPagePlace(10, 10, 440, 228);
// The owner keeps this offset from the dialog's top-left corner.
constexpr QPoint kOwnerOffset(-50, -45);
const QString kPage = QStringLiteral("qrc:/falmire/agreement.html");

} // namespace

CAgreeHtmlDlg::CAgreeHtmlDlg(AgreementOwner owner, QWidget* parent)
    : QDialog(parent), owner_(std::move(owner)), page_(new QTextBrowser(this)), label_(new QLabel(this)) {
    InitAgreementResources();
    setWindowTitle(QString::fromUtf8(kConsentDialogTitle));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);
    setFixedSize(kWindowSize);
    // Where the owner already is relative to it, so that the owner does not jump when the dialog shows.
    if (owner_.window != nullptr)
        setGeometry(QRect(owner_.window->pos() - kOwnerOffset, kWindowSize));

    page_->setGeometry(kPagePlace);
    page_->setOpenLinks(false);
    page_->setSource(QUrl(kPage));
    connect(page_, &QTextBrowser::anchorClicked, this, &CAgreeHtmlDlg::OnPageLink);

    auto* agree = new QPushButton(QString::fromUtf8(kAgreeButtonText), this);
    agree->setGeometry(DialogUnits(170, 152, 50, 14));
    auto* exit = new QPushButton(QString::fromUtf8(kExitButtonText), this);
    exit->setGeometry(DialogUnits(226, 152, 50, 14));
    connect(agree, &QPushButton::clicked, this, [this] { OnAgree(); });
    connect(exit, &QPushButton::clicked, this, [this] { OnExit(); });

    label_->setGeometry(30, 270, 400, 14);
    label_->setFont(owner_.boldFont);
    label_->setText(QString::fromUtf8(kAgreementLabelText));
    label_->show();

    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    // A left press on the page outside its links moves the window, as a press on its title bar would.
    new WindowDragger(*this, *page_->viewport(),
                      [this](QPoint point) { return page_->anchorAt(point).isEmpty(); });
}

void CAgreeHtmlDlg::OnAgree() {
    accept();
    if (owner_.setButtonsEnabled)
        owner_.setButtonsEnabled(true);
}

void CAgreeHtmlDlg::OnExit() {
    QDialog::reject();
    LeaveToOwner(owner_);
}

void CAgreeHtmlDlg::reject() {
    OnExit();
}

void CAgreeHtmlDlg::OnPageLink(const QUrl& link) {
    if (link.fragment() == QStringLiteral("Button1"))
        OnAgree();
    else if (link.fragment() == QStringLiteral("Button2"))
        OnExit();
}

bool CAgreeHtmlDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        return true;
    return QDialog::eventFilter(watched, event);
}

void CAgreeHtmlDlg::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void CAgreeHtmlDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // From the dialog's client area, without its frame.
    if (owner_.window != nullptr)
        owner_.window->move(geometry().topLeft() + kOwnerOffset);
}
