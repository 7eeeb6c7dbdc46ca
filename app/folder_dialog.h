#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QFileSystemModel;
class QLabel;
class QTreeView;

// The status line for a selected folder (the folder text ends with '/').
using FolderStatusText = std::function<std::string(const std::string& folder)>;

// Chooses a download folder. The controller asks through this seam so that tests can answer it.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // Shows the chooser with `title`, `current` preselected and `status` updated on every selection.
    // True with the chosen folder (without a final '/') when the user accepted, false on cancel.
    virtual bool ChooseFolder(const std::string& title, const std::string& current,
                              const FolderStatusText& status, std::string& chosen) = 0;
};

// A modal folder dialog over the file system: folders only, the current folder preselected, a status text
// updated on every selection and a button that makes a new folder in the selected one.
class FolderDialog : public QDialog {
    Q_OBJECT
public:
    FolderDialog(QWidget* parent, const std::string& title, const std::string& current,
                 FolderStatusText status);

    // The selected folder without a final '/'; empty when nothing is selected.
    std::string selectedFolder() const;

    // Selects `folder` and scrolls it into view (as the preselection does).
    void selectFolder(const std::string& folder);

    // The status text shown for the current selection.
    QString statusText() const;

    // Makes a folder named `name` in the selected folder and selects it; false when it cannot be made.
    bool makeNewFolder(const QString& name);

private:
    void onSelectionChanged();
    void onNewFolderClicked();

    FolderStatusText m_status;
    QFileSystemModel* m_model = nullptr;
    QTreeView* m_view = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_statusLine = nullptr;
};

// The chooser the dialog uses: a FolderDialog owned by `parent`.
class QtFolderChooser : public FolderChooser {
public:
    explicit QtFolderChooser(QWidget* parent) : m_parent(parent) {}
    bool ChooseFolder(const std::string& title, const std::string& current, const FolderStatusText& status,
                      std::string& chosen) override;

private:
    QWidget* m_parent;
};
