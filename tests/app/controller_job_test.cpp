/*
 * Drives the download controller through its job events, using a fake library and scripted message
 * boxes. The checks cover the calls made to the library, the questions asked, the dialog texts and
 * which buttons end up enabled. Each test starts a job from a list through the fixture, posts
 * library events for that job's handle and lets the event loop settle before comparing. Looping
 * cases reset the fake library, and in most cases the scripted boxes too, so that calls and
 * answers from one case do not carry into the next. The resume and closing tests answer modal
 * widgets from timers, because those questions block inside their own event loop.
 */
#include "app/resume_dialog.h"
#include "port/disk_space.h"
#include "tests/app/controller_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <optional>

namespace app_test {
namespace {

using testing::ElementsAre;

// Two bare names, no full addresses, so JobStartCalls expects each to be added from the built-in
// list folder.
const std::string kList = "a.bin\nb.bin\n";
// The fake prints this handle as "job1" in its calls, and a job started after it shows up as
// "job2".
const HIVEMESH_JOB kJob1 = FakeHivemesh::JobHandle(1);

// The calls a new job makes when it starts, in this order: game code, job creation, announce, one
// AddJobFile per list entry into the given folder, and then StartJob with flag 1. The retry tests
// expect this exact order after a successful disk check.
std::vector<std::string> JobStartCalls(const std::string& job, const std::string& folder) {
    const std::string base = BuiltInFileListFolder();
    return {"SetGameCode falmire",
            "CreateJob " + job + " code=(null) name=falmire",
            "SetJobAnnounce " + job,
            "AddJobFile " + job + " " + base + "a.bin " + folder + " (null) -1 1",
            "AddJobFile " + job + " " + base + "b.bin " + folder + " (null) -1 1",
            "StartJob " + job + " 1"};
}

// The disk runs full: the job is stopped and the question repeats until the disk has room, then a new
// job starts; Cancel leaves no job.
TEST_F(ControllerTest, DiskFullAsksUntilThereIsRoomOrCancel) {
    // diskChecks are the results the fake returns to successive CheckDiskSpace calls. newJob says
    // whether the retries end with a new job started.
    struct Case {
        std::vector<MessageBoxAnswer> answers;
        std::deque<std::uint32_t> diskChecks;
        bool newJob;
    };
    // First case: the error asks (box 0), Retry checks and fails (box 1), and Retry checks and
    // passes, so job2 starts. Second case: the error asks, Retry checks and fails and asks again,
    // and Cancel leaves no job. Both cases show exactly two boxes.
    const Case cases[] = {
        {{MessageBoxAnswer::Retry, MessageBoxAnswer::Retry}, {HIVEMESH_ERR_FAILED, HIVEMESH_OK}, true},
        {{MessageBoxAnswer::Retry, MessageBoxAnswer::Cancel}, {HIVEMESH_ERR_FAILED}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newJob);
        // Both fakes are reset before the job starts, so neither the calls nor the queued answers
        // of the previous case remain.
        library_ = FakeHivemesh{};
        boxes_.Reset();
        StartJobWithList(kList);
        // The remaining bytes of the job, which each check passes on as its size. The question
        // shows them as 5000 / 1024 = 4.88 KB.
        library_.remainingBytes = 5000;
        library_.jobErrorCode = HIVEMESH_JOBERR_DISK_FULL;
        library_.results["CheckDiskSpace"] = c.diskChecks;
        for (MessageBoxAnswer answer : c.answers)
            boxes_.Answer({answer});

        PostEvent(HIVEMESH_EVENT_JOB_ERROR, kJob1);
        Settle();

        const std::string folder = DownloadFolder();
        // A disk-full error stops and deletes the job before any check is made. The question comes
        // first, and only each Retry answer runs one CheckDiskSpace with the remaining bytes.
        std::vector<std::string> expected = {"StopJob job1", "DeleteJob job1",
                                             "CheckDiskSpace " + folder + " 5000"};
        if (c.newJob) {
            expected.push_back("CheckDiskSpace " + folder + " 5000");
            for (const std::string& call : JobStartCalls("job2", folder))
                expected.push_back(call);
        }
        EXPECT_EQ(library_.calls, expected);
        const auto boxes = boxes_.Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        // The question has Retry/Cancel buttons and no icon.
        EXPECT_EQ(boxes[0].text, "해당 디스크(" + folder + ")의 공간이 부족(4.88 KB)합니다.");
        EXPECT_EQ(boxes[0].buttons, MessageBoxButtons::RetryCancel);
        EXPECT_EQ(boxes[0].icon, MessageBoxIcon::None);
        EXPECT_EQ(Controller().Job() != nullptr, c.newJob);
        // Start is enabled only when no job is left, so that the user can begin again.
        EXPECT_EQ(Enabled(DialogButton::Start), !c.newJob);
    }
}

// The free bytes of the download folder's disk, one value for each look in turn (the last one stays).
class FreeSpaceSteps final : public port::DiskSpaceSource {
public:
    // Registers itself as the disk space source for the lifetime of the object, and the destructor
    // unregisters it. One instance should therefore exist at a time, and it must outlive the
    // checks it serves.
    explicit FreeSpaceSteps(std::deque<std::uint64_t> steps) : steps_(std::move(steps)) {
        port::setDiskSpaceSourceForTesting(this);
    }
    ~FreeSpaceSteps() override { port::setDiskSpaceSourceForTesting(nullptr); }

    // The path is ignored. With steps {8 MiB, 8 MiB, 16 MiB}, the looks return 8, 8 and then 16
    // MiB on every later look. A single step answers the same every time, and the call never
    // reports failure.
    bool freeBytes(const std::string&, std::uint64_t& bytes) override {
        bytes = steps_.front();
        if (steps_.size() > 1)
            steps_.pop_front();
        return true;
    }

private:
    std::deque<std::uint64_t> steps_;
};

// A folder too small for the job, through the library's own disk check: the question names the bytes the
// job still needs, read from the job when the question comes (not those of the first progress, nor the
// size check's total); 다시 시도 with still too little space asks again and starts nothing; with room a
// new job starts.
TEST_F(ControllerTest, TooSmallAFolderAsksWithTheJobsRemainingBytesUntilThereIsRoom) {
    // 1 << 20 = 1048576 bytes. The question divides by this same unit, so 13,000,000 bytes shows
    // as 12.40 MB.
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        const char* what;
        std::uint64_t remainingAtFirstProgress;
        std::uint64_t remainingAtDiskFull; // 0: the check at the first progress is the one that fails
        std::deque<std::uint64_t> freeBytes;
        std::vector<MessageBoxAnswer> answers;
        std::string neededText;
        bool newJob;
    };
    // Case one: the first progress checks 13 MB against 8 MiB and asks. Retry sees 8 MiB and asks
    // again, and Retry sees 16 MiB, so job2 starts. Case four: the first progress fits in 16 MiB.
    // The later disk-full error asks with 5.2 MB, which is 4.96 MB. Retry sees 4 MiB and asks
    // again, and Retry sees 8 MiB, so job2 starts.
    const Case cases[] = {
        {"8 MiB for 13 MB, then room on the second retry",
         13'000'000,
         0,
         {8 * kMiB, 8 * kMiB, 16 * kMiB},
         {MessageBoxAnswer::Retry, MessageBoxAnswer::Retry},
         "12.40 MB",
         true},
        {"8 MiB for 13 MB, then cancel",
         13'000'000,
         0,
         {8 * kMiB},
         {MessageBoxAnswer::Retry, MessageBoxAnswer::Cancel},
         "12.40 MB",
         false},
        {"room for the job", 13'000'000, 0, {16 * kMiB}, {}, "", false},
        {"the disk fills with 5.2 MB to go",
         13'000'000,
         5'200'000,
         {16 * kMiB, 4 * kMiB, 8 * kMiB},
         {MessageBoxAnswer::Retry, MessageBoxAnswer::Retry},
         "4.96 MB",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        library_ = FakeHivemesh{};
        boxes_.Reset();
        StartJobWithList(kList);
        // Scoped to the loop body, so each case registers its own steps and the source is
        // unregistered before the next case.
        FreeSpaceSteps disk(c.freeBytes);
        // The outcome of CheckDiskSpace then rests on the free bytes above, not on scripted
        // results.
        library_.diskCheckByLibrary = true;
        library_.remainingBytes = c.remainingAtFirstProgress;
        for (MessageBoxAnswer answer : c.answers)
            boxes_.Answer({answer});

        PostEvent(HIVEMESH_EVENT_JOB_PROGRESS, kJob1);
        Settle();
        // A second progress does not check the disk again. The error that follows is what asks,
        // and it reads the job's remaining bytes as they are at that moment.
        if (c.remainingAtDiskFull != 0) {
            library_.remainingBytes = c.remainingAtDiskFull;
            PostEvent(HIVEMESH_EVENT_JOB_PROGRESS, kJob1);
            library_.jobErrorCode = HIVEMESH_JOBERR_DISK_FULL;
            PostEvent(HIVEMESH_EVENT_JOB_ERROR, kJob1);
            Settle();
        }

        const std::string folder = DownloadFolder();
        const std::uint64_t needed =
            c.remainingAtDiskFull != 0 ? c.remainingAtDiskFull : c.remainingAtFirstProgress;
        // The check at the first progress always uses the first progress's remaining bytes, even
        // in the case that fails later.
        std::vector<std::string> expected = {"CheckDiskSpace " + folder + " " +
                                             std::to_string(c.remainingAtFirstProgress)};
        if (!c.answers.empty()) {
            expected.push_back("StopJob job1");
            expected.push_back("DeleteJob job1");
        }
        // Cancel checks nothing; only each Retry adds one check with the bytes that were asked
        // for.
        for (MessageBoxAnswer answer : c.answers) {
            if (answer == MessageBoxAnswer::Retry)
                expected.push_back("CheckDiskSpace " + folder + " " + std::to_string(needed));
        }
        if (c.newJob) {
            for (const std::string& call : JobStartCalls("job2", folder))
                expected.push_back(call);
        }
        EXPECT_EQ(library_.calls, expected);
        // One question per answer, all with the same text, because the remaining bytes do not
        // change while the question repeats.
        const std::vector<std::string> asked(c.answers.size(), "해당 디스크(" + folder + ")의 공간이 부족(" +
                                                                   c.neededText + ")합니다.");
        EXPECT_EQ(boxes_.Texts(), asked);
        // A job stays when nothing was asked (there was room) or when the retries started a new
        // one.
        const bool jobLeft = c.answers.empty() || c.newJob;
        EXPECT_EQ(Controller().Job() != nullptr, jobLeft);
        EXPECT_EQ(Enabled(DialogButton::Start), !jobLeft);
    }
}

// Per error code: the expected box texts, the library calls that follow, and whether a job
// remains.
struct JobErrorCase {
    std::uint32_t code;
    std::vector<std::string> boxTexts;
    std::vector<std::string> calls;
    bool jobLeft;
};

TEST_F(ControllerTest, JobErrorCodes) {
    // Network-down and download-failed tell the user and end the job. Network-restored only tells
    // the user. NONE and ENGINE_FAILED do nothing at all, and the job keeps running.
    const JobErrorCase cases[] = {
        {HIVEMESH_JOBERR_NETWORK_DOWN,
         {"고객님 PC의 네트워크 상태가 좋지 않습니다."},
         {"StopJob job1", "DeleteJob job1"},
         false},
        {HIVEMESH_JOBERR_NETWORK_RESTORED, {"고객님 PC의 네트워크가 복구되었습니다."}, {}, true},
        {HIVEMESH_JOBERR_DOWNLOAD_FAILED,
         {"Falmire Downloader 다운로드를 실패했습니다.\n잠시 후에 다시 시도해주십시요."},
         {"StopJob job1", "DeleteJob job1"},
         false},
        {HIVEMESH_JOBERR_NONE, {}, {}, true},
        {HIVEMESH_JOBERR_ENGINE_FAILED, {}, {}, true},
    };
    for (const JobErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        library_ = FakeHivemesh{};
        boxes_.Reset();
        StartJobWithList(kList);
        library_.jobErrorCode = c.code;
        // This error text never appears in any expected box text.
        library_.jobErrorText = "http://cdn.example/a.bin";

        PostEvent(HIVEMESH_EVENT_JOB_ERROR, kJob1);
        Settle();

        EXPECT_EQ(boxes_.Texts(), c.boxTexts);
        for (const auto& box : boxes_.Boxes()) {
            EXPECT_EQ(box.caption, "Falmire Downloader");
            EXPECT_EQ(box.buttons, MessageBoxButtons::Ok);
        }
        EXPECT_EQ(library_.calls, c.calls);
        EXPECT_EQ(Controller().Job() != nullptr, c.jobLeft);
        // Stop is enabled exactly when a job remains, and Start exactly when none does.
        EXPECT_EQ(Enabled(DialogButton::Stop), c.jobLeft);
        EXPECT_EQ(Enabled(DialogButton::Start), !c.jobLeft);
    }
}

// The first progress of a job checks the disk once; a full disk then asks as for a disk-full error.
TEST_F(ControllerTest, ProgressShowsTheRecordAndChecksTheDiskOnce) {
    StartJobWithList(kList);
    // These values give the expected texts: 1536 / 1024 = 1.50 KB done, 1048576 = 1.00 MB total,
    // 2048 = 2.00 KB/Sec, and 3725 s = 1 h 2 min 5 s. The remaining 90000 s is 25 hours, yet the
    // expected text is 01:00:00.
    library_.remainingBytes = 2048;
    library_.progress.percent = 42;
    library_.progress.cbDone = 1536;
    library_.progress.cbTotal = 1048576;
    library_.progress.speed = 2048;
    library_.progress.elapsedSec = 3725;
    library_.progress.remainSec = 90000;

    PostEvent(HIVEMESH_EVENT_JOB_PROGRESS, kJob1);
    PostEvent(HIVEMESH_EVENT_JOB_PROGRESS, kJob1);
    Settle();

    // Two progress events make only one check.
    EXPECT_THAT(library_.calls, ElementsAre("CheckDiskSpace " + DownloadFolder() + " 2048"));
    const DialogTexts& texts = Controller().Texts();
    EXPECT_EQ(texts.percent, "42%");
    EXPECT_EQ(texts.doneSize, "1.50 KB");
    EXPECT_EQ(texts.totalSize, "1.00 MB");
    EXPECT_EQ(texts.speed, "2.00 KB/Sec");
    EXPECT_EQ(texts.elapsedTime, "01:02:05");
    EXPECT_EQ(texts.remainingTime, "01:00:00");
    EXPECT_EQ(dialog_->ProgressBar()->value(), 42);

    library_.calls.clear();
    // The next check fails, and Cancel then answers the question it raises.
    library_.results["CheckDiskSpace"] = {HIVEMESH_ERR_FAILED};
    boxes_.Answer({MessageBoxAnswer::Cancel});
    PostEvent(HIVEMESH_EVENT_JOB_START, kJob1); // a new start makes the next progress check again
    PostEvent(HIVEMESH_EVENT_JOB_PROGRESS, kJob1);
    Settle();
    // The question names the job's remaining 2048 bytes, that is, 2.00 KB.
    EXPECT_THAT(boxes_.Texts(),
                ElementsAre("해당 디스크(" + DownloadFolder() + ")의 공간이 부족(2.00 KB)합니다."));
    EXPECT_EQ(Controller().Job(), nullptr);
}

// Answers the resume question once it is shown.
class ResumeAnswerer {
public:
    // Polls the active modal widget every millisecond. The first time it is a CDlg resume
    // question, it runs the answer once and records that it did.
    explicit ResumeAnswerer(std::function<void(CResumeDlg&)> answer) {
        poll_.setInterval(1);
        // The lambda captures this. The timer is a member, so it stops when the answerer is
        // destroyed, and the lambda never outlives it.
        QObject::connect(&poll_, &QTimer::timeout, [this, answer] {
            auto* question = dynamic_cast<CResumeDlg*>(QApplication::activeModalWidget());
            // asked_ keeps later timeouts from answering again while the same question is still
            // closing.
            if (question == nullptr || asked_)
                return;
            asked_ = true;
            answer(*question);
        });
        poll_.start();
    }

    bool Asked() const { return asked_; }

private:
    QTimer poll_;
    bool asked_ = false;
};

// Before the first progress the user is asked; afterwards every resume question is answered with resume
// for all files.
TEST_F(ControllerTest, ResumeQuestionBeforeAndAfterTheFirstProgress) {
    struct Case {
        const char* how;
        std::function<void(CResumeDlg&)> answer;
        std::string expected;
    };
    // No resumes nothing (0), Yes resumes (1), and Esc counts as Yes. The last argument is 1 in
    // every case.
    const Case cases[] = {
        {"no", [](CResumeDlg& dialog) { dialog.NoButton()->click(); }, "SetJobResume job1 0 1"},
        {"yes", [](CResumeDlg& dialog) { dialog.YesButton()->click(); }, "SetJobResume job1 1 1"},
        {"esc",
         [](CResumeDlg& dialog) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&dialog, &escape);
         },
         "SetJobResume job1 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        library_ = FakeHivemesh{};
        StartJobWithList(kList);
        // The answerer lives only for this iteration, so its polling ends before the next case
        // posts its query.
        ResumeAnswerer answerer([&](CResumeDlg& dialog) {
            EXPECT_EQ(dialog.findChildren<QLabel*>().at(0)->text().toStdString(),
                      "Falmire Downloader 클라이언트를 다운 받습니다.");
            c.answer(dialog);
        });
        PostEvent(HIVEMESH_EVENT_RESUME_QUERY, kJob1);
        // Waits until the expected resume call is made exactly once. The question must also have
        // been answered through the dialog.
        ASSERT_EQ(RunUntil([&] { return library_.CountCalls(c.expected) == 1; }), LoopEnd::Met);
        EXPECT_TRUE(answerer.Asked());
    }

    library_.calls.clear();
    // Once a progress has been seen, the resume query is answered directly with resume. No modal
    // question is shown, and no answerer is active to close one.
    PostEvent(HIVEMESH_EVENT_JOB_PROGRESS, kJob1);
    PostEvent(HIVEMESH_EVENT_RESUME_QUERY, kJob1);
    Settle();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(library_.calls.back(), "SetJobResume job1 1 1");
}

// Completion ends the job and leaves Run as the only enabled button, with the texts set to 100%
// and no remaining time.
TEST_F(ControllerTest, CompletionEnablesOnlyRunAndEndsTheJob) {
    StartJobWithList(kList);
    PostEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJob1);
    Settle();

    EXPECT_THAT(library_.calls, ElementsAre("StopJob job1", "DeleteJob job1"));
    EXPECT_TRUE(Controller().IsComplete());
    EXPECT_TRUE(Enabled(DialogButton::Run));
    EXPECT_FALSE(Enabled(DialogButton::Start));
    EXPECT_FALSE(Enabled(DialogButton::Stop));
    EXPECT_FALSE(Enabled(DialogButton::Folder));
    EXPECT_EQ(dialog_->ProgressBar()->value(), 100);
    EXPECT_EQ(Controller().Texts().percent, "100%");
    EXPECT_EQ(Controller().Texts().remainingTime, "00:00:00");
    EXPECT_TRUE(dialog_->NoticeLabel()->isHidden());

    // Start does nothing for good; Run shows the notice once.
    library_.calls.clear();
    // Called directly, so it is not held back by the disabled Start button. It must still make no
    // library call.
    Controller().OnStartClicked();
    // One click disables Run, so the notice can only be shown once.
    Click(DialogButton::Run);
    EXPECT_TRUE(library_.calls.empty());
    EXPECT_FALSE(Enabled(DialogButton::Run));
    EXPECT_FALSE(dialog_->NoticeLabel()->isHidden());
    EXPECT_EQ(Controller().Texts().notice, "안내 : 다운로드 받은 파일을 검사하고 설치를 실행합니다.");
}

// The installer is the only file of a one-file list, or else a file whose name ends in ".exe" in any case.
TEST_F(ControllerTest, FileDoneNamesTheInstaller) {
    // doneTexts are the texts the fake hands out to successive FILE_DONE events. installer and
    // currentFile are what the controller holds afterwards.
    struct Case {
        std::string list;
        std::vector<std::string> doneTexts;
        std::string installer;
        std::string currentFile;
    };
    // Case one: SETUP.EXE is the installer despite its upper case. Case two: a one-file list makes
    // game.pak the installer. Case three: no name ends in .exe, so there is no installer, and one
    // event still shows [2/2]b.bin, so the counter does not count events.
    const Case cases[] = {
        {"a.bin\nSETUP.EXE\nc.bin\n",
         {"u1,/d/a.bin", "u2,/d/SETUP.EXE", "u3,/d/c.bin"},
         "/d/SETUP.EXE",
         "[3/3]c.bin"},
        {"game.pak\n", {"u1,/d/game.pak"}, "/d/game.pak", "[1/1]game.pak"},
        {"a.bin\nb.bin\n", {"a.bin,b.bin"}, "", "[2/2]b.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        library_ = FakeHivemesh{};
        StartJobWithList(c.list);
        library_.fileDoneTexts.assign(c.doneTexts.begin(), c.doneTexts.end());
        // One event per done text, so that each text is consumed once.
        for (std::size_t i = 0; i < c.doneTexts.size(); ++i)
            PostEvent(HIVEMESH_EVENT_FILE_DONE, kJob1);
        Settle();
        EXPECT_EQ(Controller().InstallerPath(), c.installer);
        EXPECT_EQ(Controller().Texts().currentFile, c.currentFile);
    }
}

TEST_F(ControllerTest, StopAsksAndOnlyYesStops) {
    StartJobWithList(kList);
    // No for the first click and Yes for the second.
    boxes_.Answer({MessageBoxAnswer::No, MessageBoxAnswer::Yes});
    Click(DialogButton::Stop);
    // No leaves the job untouched.
    EXPECT_TRUE(library_.calls.empty());
    Click(DialogButton::Stop);
    EXPECT_THAT(library_.calls, ElementsAre("StopJob job1", "DeleteJob job1"));
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "다운로드를 중지하겠습니까?");
    EXPECT_EQ(boxes[0].buttons, MessageBoxButtons::YesNo);
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Information);
    EXPECT_TRUE(Enabled(DialogButton::Start));
    // After stopping, the speed text is reset.
    EXPECT_EQ(Controller().Texts().speed, "0 Bytes/Sec");
}

// The mode decides the high-speed flag of the job; unticking the hidden box asks, and only No keeps it.
TEST_F(ControllerTest, HighSpeedBoxAndTheJobsFlag) {
    // untickAnswer is empty when the box is left alone. startJob is the last call, whose final
    // number is the job's high-speed flag.
    struct Case {
        const char* mode;
        std::optional<MessageBoxAnswer> untickAnswer;
        bool ticked;
        std::string startJob;
    };
    // Among these modes only "1" leaves the box unticked, so "x" behaves like "2". Unticking asks
    // once; Yes keeps it unticked (flag 0) and No ticks it again (flag 1).
    const Case cases[] = {
        {"2", std::nullopt, true, "StartJob job1 1"},
        {"x", std::nullopt, true, "StartJob job1 1"},
        {"1", std::nullopt, false, "StartJob job1 0"},
        {"2", MessageBoxAnswer::Yes, false, "StartJob job1 0"},
        {"2", MessageBoxAnswer::No, true, "StartJob job1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.untickAnswer ? " untick" : ""));
        library_ = FakeHivemesh{};
        boxes_.Reset();
        // The fixture's arguments_ must hold the same mode as those passed to Start.
        DownloaderArguments arguments = DefaultArguments();
        arguments.downloadMode = c.mode;
        arguments_ = arguments;
        ScriptWholeRoad(kList);
        Start(arguments);
        ASSERT_EQ(RunUntil([&] { return dialog_->isVisible(); }), LoopEnd::Met);
        if (c.untickAnswer) {
            boxes_.Answer({*c.untickAnswer});
            // The box starts ticked here, so this click unticks it and raises the question.
            dialog_->HighSpeedBox()->click();
            EXPECT_THAT(boxes_.Texts(),
                        ElementsAre("초고속 다운로드 동의를 하지 않을 경우 일반 다운로드로 진행됩니다.\n일반 "
                                    "다운로드로 진행하시겠습니까?"));
        }
        EXPECT_EQ(dialog_->HighSpeedBox()->isChecked(), c.ticked);
        Click(DialogButton::Start);
        EXPECT_EQ(library_.calls.back(), c.startJob);
    }
}

// Esc asks the Close button's question and No keeps the window; the window's close command asks its own
// question, and Yes stops the job, ends the dialog and stops the library.
TEST_F(ControllerTest, ClosingDuringADownloadAsksFirst) {
    ScriptWholeRoad(kList);
    Start();
    boxes_.Answer({MessageBoxAnswer::No, MessageBoxAnswer::Yes});
    // Acts as the user inside DoModal's loop. It waits until the dialog is shown and no job exists
    // yet, and then acts only once, because it stops itself first.
    QTimer user;
    user.setInterval(1);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!dialog_->isVisible() || Controller().Job() != nullptr)
            return;
        user.stop();
        Click(DialogButton::Start);
        // Cleared after Start, so that only the calls made by closing remain.
        library_.calls.clear();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Esc asks the first question. The first queued answer is No, so the job must still exist
        // afterwards.
        QCoreApplication::sendEvent(dialog_.get(), &escape);
        EXPECT_NE(Controller().Job(), nullptr);
        // The close command asks the second, differently worded question. Yes stops the job and
        // ends the dialog.
        dialog_->close();
    });
    user.start();
    bool timedOut = false;
    // Exits the loop after ten seconds so that a missing question cannot hang the test; timedOut
    // then fails it.
    QTimer::singleShot(10000, [&] {
        timedOut = true;
        QCoreApplication::exit(0);
    });

    // DoModal returns 2 when the dialog is ended by closing after Yes.
    EXPECT_EQ(dialog_->DoModal(), 2);
    ASSERT_FALSE(timedOut);
    EXPECT_THAT(
        boxes_.Texts(),
        ElementsAre("창을 닫으시면 Falmire Downloader의 다운로드가 중지됩니다.\n지금 창을 닫으시겠습니까?",
                    "창을 닫으면 Falmire Downloader의 다운로드가 중지됩니다.\n지금 창을 닫으시겠습니까?"));
    // Closing stops and deletes the job and then finalizes the library, in this order.
    EXPECT_THAT(library_.calls, ElementsAre("StopJob job1", "DeleteJob job1", "Finalize"));
}

} // namespace
} // namespace app_test
