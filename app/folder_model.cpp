/*
 * Narrows QFileSystemModel for the chooser: only folders are listed and drag and drop are stripped
 * everywhere. Editing is allowed only for the path kept in namable_, which makeNamableFolder sets
 * after mkdir and setData moves along after each rename.
 */
#include "app/folder_model.h"

#include <QDir>

FolderModel::FolderModel(QObject* parent) : QFileSystemModel(parent) {
    setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    // Not read-only, so that the made folder can be named; flags() and setData() hold everything else.
    setReadOnly(false);
}

QModelIndex FolderModel::makeNamableFolder(const QModelIndex& parent, const QString& name) {
    const QModelIndex made = mkdir(parent, name);
    if (made.isValid())
        namable_ = filePath(made);
    return made;
}

Qt::ItemFlags FolderModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QFileSystemModel::flags(index) & ~(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    if (isNamable(index))
        return flags | Qt::ItemIsEditable;
    return flags & ~Qt::ItemIsEditable;
}

bool FolderModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!isNamable(index) || role != Qt::EditRole)
        return false;
    const QString parentPath = filePath(index.parent());
    if (!QFileSystemModel::setData(index, value, role))
        return false;
    // Built from the parent path read before the rename, so the renamed folder stays namable.
    namable_ = QDir(parentPath).filePath(value.toString());
    return true;
}

bool FolderModel::isNamable(const QModelIndex& index) const {
    return index.isValid() && index.column() == 0 && !namable_.isEmpty() && filePath(index) == namable_;
}
