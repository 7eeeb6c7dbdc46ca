/*
 * Builds the modal folder chooser: a tree over FolderModel rooted at "/", showing only names, with
 * one label and a button box for new folder, OK and cancel. The label starts as the title and is
 * replaced by the caller's status text on each selection. The constructor preselects the current
 * folder. While the model's listings arrive, its load, insert and layout signals queue another
 * scroll to the selection, until the user's first click, key or wheel. QtFolderChooser runs the
 * dialog and returns the selected path.
 */
#include "app/folder_dialog.h"

#include "app/folder_model.h"
#include "app/texts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// A name not yet taken in `parent`: "새 폴더", then "새 폴더 (2)", "새 폴더 (3)", ...
QString FreeFolderName(const QDir& parent, const QString& base) {
    QString name = base;
    // Tries each number from 2 upward until the name is free; exists() resolves the name inside
    // parent.
    for (int n = 2; parent.exists(name); ++n) {
        name = QString::fromUtf8(kNumberedFolderNameFormat).arg(base).arg(n);
    }
    return name;
}

// `folder` when it exists, else the nearest of its parents that does ("/" at the latest). A first run
// asks for a default folder whose parent does not exist yet.
QString NearestExistingFolder(const QString& folder) {
    QString path = QDir::cleanPath(folder.isEmpty() ? QStringLiteral("/") : folder);
    // Walks up one level at a time: "/home/u/Download/game" with only "/home/u" existing yields
    // "/home/u"; a path with no '/' after its first character becomes "/".
    while (!QFileInfo(path).isDir() && path != QStringLiteral("/")) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return path;
}

} // namespace

FolderDialog::FolderDialog(QWidget* parent, const std::string& title, const std::string& current,
                           FolderStatusText status)
    : QDialog(parent), status_(std::move(status)), model_(new FolderModel(this)), view_(new QTreeView(this)),
      textLine_(new QLabel(QString::fromStdString(title), this)) {
    setWindowTitle(QString::fromUtf8(kFolderDialogTitle));
    model_->setRootPath(QStringLiteral("/"));
    connect(model_, &QFileSystemModel::directoryLoaded, this, &FolderDialog::keepSelectionInView);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &FolderDialog::keepSelectionInView);
    connect(model_, &QAbstractItemModel::layoutChanged, this, &FolderDialog::keepSelectionInView);

    view_->setModel(model_);
    view_->setHeaderHidden(true);
    view_->setDragDropMode(QAbstractItemView::NoDragDrop);
    // Column 0 is the name; every other column of the model is hidden.
    for (int column = 1; column < model_->columnCount(); ++column) {
        view_->hideColumn(column);
    }
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FolderDialog::onSelectionChanged);
    // Presses and wheels on the viewport, keys on the view and clicks on the scroll bar all reach
    // eventFilter, which ends keepInView_.
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    view_->verticalScrollBar()->installEventFilter(this);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* newFolder =
        buttons->addButton(QString::fromUtf8(kNewFolderButtonText), QDialogButtonBox::ActionRole);
    buttons->addButton(QString::fromUtf8(kOkButtonText), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8(kCancelButtonText), QDialogButtonBox::RejectRole);
    connect(newFolder, &QPushButton::clicked, this, &FolderDialog::onNewFolderClicked);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(textLine_);
    layout->addWidget(view_, 1);
    layout->addWidget(buttons);
    resize(360, 420);

    // Last, once the view and the model's signals are connected, so that the listings that arrive
    // next find keepInView_ already set.
    selectFolder(current);
}

std::string FolderDialog::selectedFolder() const {
    const QModelIndex index = view_->currentIndex();
    // filePath has no final '/' except for the root "/" itself.
    return index.isValid() ? model_->filePath(index).toStdString() : std::string();
}

void FolderDialog::selectFolder(const std::string& folder) {
    const QString path = NearestExistingFolder(QString::fromStdString(folder));
    const QModelIndex index = model_->index(path);
    // With no index for the path nothing is selected, so the label keeps the title and keepInView_
    // stays false.
    if (!index.isValid()) {
        return;
    }
    view_->setCurrentIndex(index);
    keepInView_ = true;
    scrollToSelection();
}

QString FolderDialog::textLine() const {
    return textLine_->text();
}

bool FolderDialog::makeNewFolder(const QString& name) {
    // The new folder goes into the current one; with nothing selected nothing is made.
    const QModelIndex parent = view_->currentIndex();
    if (!parent.isValid()) {
        return false;
    }
    const QModelIndex made = model_->makeNamableFolder(parent, name);
    if (!made.isValid()) {
        return false;
    }
    view_->setCurrentIndex(made);
    view_->scrollTo(made);
    return true;
}

void FolderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only now does the view have its real size.
    scrollToSelection();
}

void FolderDialog::onSelectionChanged() {
    std::string folder = selectedFolder();
    if (folder.empty()) {
        return;
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    // Without a status function the line is emptied rather than left showing the title.
    textLine_->setText(QString::fromStdString(status_ ? status_(folder) : std::string()));
}

void FolderDialog::onNewFolderClicked() {
    const QString parent = QString::fromStdString(selectedFolder());
    // An empty selection or a failed mkdir leaves the view as it was and opens no editor.
    if (parent.isEmpty() || !makeNewFolder(FreeFolderName(QDir(parent), QString::fromUtf8(kNewFolderName)))) {
        return;
    }
    // The new folder's name is open for editing at once, so the user can name it.
    view_->edit(view_->currentIndex());
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // Any direct user action ends the automatic re-centring for the rest of the dialog; the
        // event itself still passes on.
        keepInView_ = false;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void FolderDialog::keepSelectionInView() {
    // These signals can come many times while folders load; each one queues another scroll.
    if (keepInView_) {
        // After the view has laid the change out.
        QMetaObject::invokeMethod(this, &FolderDialog::scrollToSelection, Qt::QueuedConnection);
    }
}

void FolderDialog::scrollToSelection() {
    const QModelIndex current = view_->currentIndex();
    if (current.isValid()) {
        // Centred, so the folders around the selection show on both sides.
        view_->scrollTo(current, QAbstractItemView::PositionAtCenter);
    }
}

bool QtFolderChooser::ChooseFolder(const std::string& title, const std::string& current,
                                   const FolderStatusText& status, std::string& chosen) {
    FolderDialog dialog(parent_, title, current, status);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    chosen = dialog.selectedFolder();
    // An accepted dialog with nothing selected counts as a cancel.
    return !chosen.empty();
}
