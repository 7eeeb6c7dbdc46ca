#include "app/folder_dialog.h"
#include "tests/app/qt_test_app.h"
#include "tests/support/temp_home.h"

#include <QTimer>
#include <filesystem>
#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;

class FolderDialogTest : public testing::Test {
protected:
    void SetUp() override {
        app_test::qtApp();
        root_ = test_support::currentHome().root() / "choose";
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
    }

    std::string folder(const char* name) const { return (root_ / name).string(); }

    std::string status(const std::string& folder) {
        asked_.push_back(folder);
        return "free at " + folder;
    }

    fs::path root_;
    std::vector<std::string> asked_;
};

TEST_F(FolderDialogTest, PreselectsTheCurrentFolderAndUpdatesTheStatusOnEverySelection) {
    FolderDialog dialog(nullptr, "title", folder("a") + "/",
                        [this](const std::string& f) { return status(f); });
    EXPECT_EQ(dialog.selectedFolder(), folder("a"));
    EXPECT_EQ(dialog.statusText().toStdString(), "free at " + folder("a") + "/");

    dialog.selectFolder(folder("b"));
    EXPECT_EQ(dialog.selectedFolder(), folder("b"));
    EXPECT_EQ(dialog.statusText().toStdString(), "free at " + folder("b") + "/");
    EXPECT_THAT(asked_, testing::ElementsAre(folder("a") + "/", folder("b") + "/"));
}

TEST_F(FolderDialogTest, NewFolderIsMadeInTheSelectionAndSelected) {
    FolderDialog dialog(nullptr, "title", folder("b"), [this](const std::string& f) { return status(f); });
    ASSERT_TRUE(dialog.makeNewFolder(QStringLiteral("새 폴더")));
    const std::string made = folder("b") + "/새 폴더";
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(dialog.selectedFolder(), made);
    EXPECT_EQ(dialog.statusText().toStdString(), "free at " + made + "/");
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
