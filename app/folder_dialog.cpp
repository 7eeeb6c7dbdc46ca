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
    for (int n = 2; parent.exists(name); ++n) {
        name = QString::fromUtf8(kNumberedFolderNameFormat).arg(base).arg(n);
    }
    return name;
}

// `folder` when it exists, else the nearest of its parents that does ("/" at the latest). A first run
// asks for a default folder whose parent does not exist yet.
QString NearestExistingFolder(const QString& folder) {
    QString path = QDir::cleanPath(folder.isEmpty() ? QStringLiteral("/") : folder);
    while (!QFileInfo(path).isDir() && path != QStringLiteral("/")) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return path;
}

} // namespace

FolderDialog::FolderDialog(QWidget* parent, const std::string& title, const std::string& current,
                           FolderStatusText status)
    : QDialog(parent), m_status(std::move(status)), m_model(new FolderModel(this)),
      m_view(new QTreeView(this)), m_textLine(new QLabel(QString::fromStdString(title), this)) {
    setWindowTitle(QString::fromUtf8(kFolderDialogTitle));
    m_model->setRootPath(QStringLiteral("/"));
    connect(m_model, &QFileSystemModel::directoryLoaded, this, &FolderDialog::keepSelectionInView);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &FolderDialog::keepSelectionInView);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &FolderDialog::keepSelectionInView);

    m_view->setModel(m_model);
    m_view->setHeaderHidden(true);
    m_view->setDragDropMode(QAbstractItemView::NoDragDrop);
    for (int column = 1; column < m_model->columnCount(); ++column) {
        m_view->hideColumn(column);
    }
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FolderDialog::onSelectionChanged);
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);
    m_view->verticalScrollBar()->installEventFilter(this);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* newFolder =
        buttons->addButton(QString::fromUtf8(kNewFolderButtonText), QDialogButtonBox::ActionRole);
    buttons->addButton(QString::fromUtf8(kOkButtonText), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8(kCancelButtonText), QDialogButtonBox::RejectRole);
    connect(newFolder, &QPushButton::clicked, this, &FolderDialog::onNewFolderClicked);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_textLine);
    layout->addWidget(m_view, 1);
    layout->addWidget(buttons);
    resize(360, 420);

    selectFolder(current);
}

std::string FolderDialog::selectedFolder() const {
    const QModelIndex index = m_view->currentIndex();
    return index.isValid() ? m_model->filePath(index).toStdString() : std::string();
}

void FolderDialog::selectFolder(const std::string& folder) {
    const QString path = NearestExistingFolder(QString::fromStdString(folder));
    const QModelIndex index = m_model->index(path);
    if (!index.isValid()) {
        return;
    }
    m_view->setCurrentIndex(index);
    m_keepInView = true;
    scrollToSelection();
}

QString FolderDialog::textLine() const {
    return m_textLine->text();
}

bool FolderDialog::makeNewFolder(const QString& name) {
    const QModelIndex parent = m_view->currentIndex();
    if (!parent.isValid()) {
        return false;
    }
    const QModelIndex made = m_model->makeNamableFolder(parent, name);
    if (!made.isValid()) {
        return false;
    }
    m_view->setCurrentIndex(made);
    m_view->scrollTo(made);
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
    m_textLine->setText(QString::fromStdString(m_status ? m_status(folder) : std::string()));
}

void FolderDialog::onNewFolderClicked() {
    const QString parent = QString::fromStdString(selectedFolder());
    if (parent.isEmpty() || !makeNewFolder(FreeFolderName(QDir(parent), QString::fromUtf8(kNewFolderName)))) {
        return;
    }
    // The new folder's name is open for editing at once, so the user can name it.
    m_view->edit(m_view->currentIndex());
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        m_keepInView = false;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void FolderDialog::keepSelectionInView() {
    if (m_keepInView) {
        // After the view has laid the change out.
        QMetaObject::invokeMethod(this, &FolderDialog::scrollToSelection, Qt::QueuedConnection);
    }
}

void FolderDialog::scrollToSelection() {
    const QModelIndex current = m_view->currentIndex();
    if (current.isValid()) {
        m_view->scrollTo(current, QAbstractItemView::PositionAtCenter);
    }
}

bool QtFolderChooser::ChooseFolder(const std::string& title, const std::string& current,
                                   const FolderStatusText& status, std::string& chosen) {
    FolderDialog dialog(m_parent, title, current, status);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    chosen = dialog.selectedFolder();
    return !chosen.empty();
}
