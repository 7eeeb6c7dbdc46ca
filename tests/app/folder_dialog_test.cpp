#include "app/folder_dialog.h"
#include "tests/app/event_loop.h"
#include "tests/app/qt_test_app.h"
#include "tests/support/temp_home.h"

#include <QAbstractItemModel>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <gmock/gmock.h>

namespace app_test {
namespace {

namespace fs = std::filesystem;

class FolderDialogTest : public testing::Test {
protected:
    void SetUp() override {
        qtApp();
        root_ = test_support::currentHome().root() / "choose";
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
    }

    std::string folder(const char* name) const { return (root_ / name).string(); }

    std::string status(const std::string& folder) {
        asked_.push_back(folder);
        return "free at " + folder;
    }

    FolderStatusText statusText() {
        return [this](const std::string& f) { return status(f); };
    }

    static QModelIndex indexOf(const FolderDialog& dialog, const std::string& path) {
        return qobject_cast<QFileSystemModel*>(dialog.view()->model())->index(QString::fromStdString(path));
    }

    // Double-clicks the middle of the view's current row, as a user opens an item for editing.
    static void DoubleClickCurrent(QTreeView& view) {
        const QPointF middle = view.visualRect(view.currentIndex()).center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
            QMouseEvent event(type, middle, view.viewport()->mapToGlobal(middle), Qt::LeftButton, held,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(view.viewport(), &event);
        }
    }

    // Whether the view shows a name editor (the delegate's line edit on its viewport).
    static bool EditorOpen(const QTreeView& view) {
        for (const QLineEdit* editor : view.viewport()->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                return true;
        }
        return false;
    }

    fs::path root_;
    std::vector<std::string> asked_;
};

// The text line shows the title until the preselection replaces it with the status text; every further
// selection replaces it again, so the required space is shown once.
TEST_F(FolderDialogTest, OneTextLineShowsTheStatusOfEverySelection) {
    FolderDialog dialog(nullptr, "최소 1.00 GB의 용량이 필요합니다.\n", folder("a") + "/", statusText());
    EXPECT_EQ(dialog.selectedFolder(), folder("a"));
    EXPECT_EQ(dialog.textLine().toStdString(), "free at " + folder("a") + "/");

    dialog.selectFolder(folder("b"));
    EXPECT_EQ(dialog.selectedFolder(), folder("b"));
    EXPECT_EQ(dialog.textLine().toStdString(), "free at " + folder("b") + "/");
    EXPECT_THAT(asked_, testing::ElementsAre(folder("a") + "/", folder("b") + "/"));
}

// A first run asks for a default folder whose parent does not exist yet: the nearest existing folder is
// preselected. With many folders listed above it, it stays in view once they have all loaded.
TEST_F(FolderDialogTest, PreselectsTheNearestExistingFolderAndKeepsItInView) {
    const fs::path crowded = root_ / "crowded";
    for (int i = 0; i < 80; ++i)
        fs::create_directories(crowded / ("a" + std::to_string(100 + i)));
    fs::create_directories(crowded / "zz");
    const std::string wanted = (crowded / "zz" / "Download" / "falmire").string() + "/";

    FolderDialog dialog(nullptr, "title", wanted, statusText());
    dialog.show();
    EXPECT_EQ(dialog.selectedFolder(), (crowded / "zz").string());
    QTreeView& view = *dialog.view();
    // Listed and sorted last, and in view.
    const auto listedAndVisible = [&] {
        const QModelIndex current = view.currentIndex();
        return view.model()->rowCount(current.parent()) == 81 && current.row() == 80 &&
               view.viewport()->rect().contains(view.visualRect(current));
    };
    EXPECT_EQ(RunUntil(listedAndVisible), LoopEnd::Met);
    EXPECT_EQ(dialog.selectedFolder(), (crowded / "zz").string());
}

// Listed folders (ours and the system's) cannot be renamed by F2, a double click or the model; the
// folder made with the new-folder button opens for naming and can be named.
TEST_F(FolderDialogTest, OnlyTheNewFolderCanBeNamed) {
    FolderDialog dialog(nullptr, "title", folder("b"), statusText());
    dialog.show();
    QTreeView& view = *dialog.view();
    QAbstractItemModel& model = *view.model();

    for (const std::string& path : {folder("a"), folder("b"), std::string("/usr")}) {
        SCOPED_TRACE(path);
        const QModelIndex index = indexOf(dialog, path);
        ASSERT_TRUE(index.isValid());
        EXPECT_FALSE(model.flags(index) & Qt::ItemIsEditable);
        EXPECT_FALSE(model.flags(index) & (Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled));
        EXPECT_FALSE(model.setData(index, QStringLiteral("renamed")));
    }
    view.setCurrentIndex(indexOf(dialog, folder("a")));
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &f2);
    EXPECT_FALSE(EditorOpen(view));
    DoubleClickCurrent(view);
    EXPECT_FALSE(EditorOpen(view));
    EXPECT_TRUE(fs::is_directory(folder("a")));
    EXPECT_FALSE(fs::exists(root_ / "renamed"));

    dialog.selectFolder(folder("b"));
    ASSERT_TRUE(dialog.makeNewFolder(QStringLiteral("새 폴더")));
    const std::string made = folder("b") + "/새 폴더";
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(dialog.selectedFolder(), made);
    EXPECT_EQ(dialog.textLine().toStdString(), "free at " + made + "/");
    const QModelIndex fresh = view.currentIndex();
    EXPECT_TRUE(model.flags(fresh) & Qt::ItemIsEditable);
    ASSERT_TRUE(model.setData(fresh, QStringLiteral("게임")));
    EXPECT_TRUE(fs::is_directory(folder("b") + "/게임"));
    EXPECT_FALSE(fs::exists(made));
    // Named once, it may still be named again; its parent still may not.
    EXPECT_FALSE(model.flags(indexOf(dialog, folder("b"))) & Qt::ItemIsEditable);
    view.setCurrentIndex(indexOf(dialog, folder("b") + "/게임"));
    DoubleClickCurrent(view);
    EXPECT_TRUE(EditorOpen(view));
}

TEST_F(FolderDialogTest, ChooserAnswersTheAcceptedFolderOrNothingOnCancel) {
    QtFolderChooser chooser(nullptr);
    for (const bool accept : {true, false}) {
        QTimer::singleShot(0, [accept] {
            auto* dialog = qobject_cast<FolderDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            accept ? dialog->accept() : dialog->reject();
        });
        std::string chosen = "unchanged";
        EXPECT_EQ(chooser.ChooseFolder("title", folder("a"), nullptr, chosen), accept);
        EXPECT_EQ(chosen, accept ? folder("a") : "unchanged");
    }
}

} // namespace
} // namespace app_test
