#pragma once

#include <QFileSystemModel>
#include <QString>

// The folders of the file system as the folder chooser lists them. Nothing can be dragged, dropped or
// renamed, except the one folder that the chooser made last, which the user may name (and name again).
class FolderModel : public QFileSystemModel {
public:
    explicit FolderModel(QObject* parent);

    // Makes the folder `name` in `parent` and lets it be named; an invalid index when it cannot be made.
    QModelIndex makeNamableFolder(const QModelIndex& parent, const QString& name);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Renames the namable folder; refuses every other change.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    bool isNamable(const QModelIndex& index) const;

    // The path of the folder that may be named; empty while there is none.
    QString namable_;
};
