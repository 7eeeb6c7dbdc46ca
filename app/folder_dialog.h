#pragma once

#include <QDialog>
#include <functional>
#include <string>

class FolderModel;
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

// A modal folder dialog over the file system: folders only, and one text line that shows the title until
// the first selection and then the status text of the selected folder. The current folder, or its
// nearest existing parent when it does not exist yet, is preselected and kept in view while the folders
// above it load. A button makes a new folder in the selected one; that folder alone may be named: no
// other folder can be renamed, moved or dropped onto.
//
// Runs on the GUI thread.
class FolderDialog : public QDialog {
    Q_OBJECT
public:
    FolderDialog(QWidget* parent, const std::string& title, const std::string& current,
                 FolderStatusText status);

    // The selected folder without a final '/'; empty when nothing is selected.
    std::string selectedFolder() const;

    // Selects `folder`, or its nearest existing parent folder, and scrolls it into view.
    void selectFolder(const std::string& folder);

    // The dialog's text line: the title, or the status text of the selection.
    QString textLine() const;

    // Makes a folder named `name` in the selected folder, selects it and lets it be named; false when it
    // cannot be made.
    bool makeNewFolder(const QString& name);

    QTreeView* view() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSelectionChanged();
    void onNewFolderClicked();
    void keepSelectionInView();
    void scrollToSelection();

    FolderStatusText status_;
    FolderModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLabel* textLine_ = nullptr;
    // Until the user scrolls, clicks or types, the view scrolls to the preselected folder again whenever
    // the folders around it change: their listings arrive, and are sorted, after the dialog opens.
    bool keepInView_ = false;
};

// The chooser the dialog uses: a FolderDialog owned by `parent`.
class QtFolderChooser : public FolderChooser {
public:
    explicit QtFolderChooser(QWidget* parent) : parent_(parent) {}
    bool ChooseFolder(const std::string& title, const std::string& current, const FolderStatusText& status,
                      std::string& chosen) override;

private:
    QWidget* parent_;
};
