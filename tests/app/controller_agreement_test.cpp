#include "app/agree_html_dialog.h"
#include "tests/app/controller_fixture.h"

namespace app_test {
namespace {

constexpr DialogButton kCommandButtons[] = {DialogButton::Folder, DialogButton::Start, DialogButton::Stop,
                                            DialogButton::Close};

class ControllerAgreementTest : public ControllerTest {
protected:
    std::vector<bool> CommandButtonStates() {
        std::vector<bool> states;
        for (const DialogButton button : kCommandButtons)
            states.push_back(Enabled(button));
        return states;
    }

    bool ConsentShown() const {
        return dialog_->AgreementDialog() != nullptr && dialog_->AgreementDialog()->isVisible();
    }
};

// With the agreement flag set, the label refresh that follows the skin opens the consent dialog beside the
// window and holds the command buttons until the user agrees; the flag is then spent.
TEST_F(ControllerAgreementTest, FlagOpensTheConsentDialogOnTheNextLabelRefresh) {
    ScriptWholeRoad("a.pak\nsetup.exe\n");
    Start();
    Controller().SetAgreementRequiredForTesting(true);
    ASSERT_EQ(RunUntil([&] { return dialog_->isVisible() && ConsentShown(); }), LoopEnd::Met);
    Settle();
    EXPECT_THAT(CommandButtonStates(), testing::Each(false));
    CAgreeHtmlDlg& consent = *dialog_->AgreementDialog();
    EXPECT_EQ(consent.parentWidget(), dialog_.get());
    EXPECT_EQ(consent.geometry().topLeft(), dialog_->pos() + QPoint(50, 45));

    consent.OnAgree();
    EXPECT_FALSE(ConsentShown());
    EXPECT_THAT(CommandButtonStates(), testing::Each(true));

    Controller().PostToSelf(WM_REFRESH_LABELS);
    Settle();
    EXPECT_FALSE(ConsentShown());
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Closing the consent dialog by its title bar leaves as its exit button does: the window is asked to
// close, and a window that stays (the user keeps the running download) has its buttons back.
TEST_F(ControllerAgreementTest, TitleBarCloseAsksTheWindowToCloseAndGivesItsButtonsBack) {
    StartJobWithList("a.pak\nsetup.exe\n");
    Controller().SetAgreementRequiredForTesting(true);
    Controller().PostToSelf(WM_REFRESH_LABELS);
    ASSERT_EQ(RunUntil([&] { return ConsentShown(); }), LoopEnd::Met);
    EXPECT_THAT(CommandButtonStates(), testing::Each(false));

    boxes_.Answer({MessageBoxAnswer::No});
    dialog_->AgreementDialog()->close();
    Settle();
    EXPECT_FALSE(ConsentShown());
    EXPECT_THAT(boxes_.Texts(), testing::ElementsAre(testing::StartsWith("창을 닫으면 ")));
    EXPECT_NE(Controller().Job(), nullptr);
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_THAT(CommandButtonStates(), testing::Each(true));
}

} // namespace
} // namespace app_test
