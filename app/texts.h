#pragma once

// Every text the application shows the user, as it shows it: box texts and captions, window titles,
// labels, button texts, and the formats such texts are made from (what fills a %s, %d or %1 is said
// beside it). The number formats of the progress labels (sizes, speeds, times, percent) are made in
// text_formats.cpp.

// ---- The program ----------------------------------------------------------------------------------

// The program's own name: the caption of its boxes and the second half of the main window's title.
inline constexpr char kAppDisplayName[] = "Falmire Downloader";
// Between the executable's base name and kAppDisplayName in the main window's title.
inline constexpr char kWindowTitleSeparator[] = " - ";
// The box a second copy shows before it hands over to the first.
inline constexpr char kAlreadyRunningText[] = "이미 다운로드가 진행 중 입니다.";

// ---- Buttons of the boxes and dialogs -------------------------------------------------------------

inline constexpr char kOkButtonText[] = "확인";
inline constexpr char kCancelButtonText[] = "취소";
inline constexpr char kYesButtonText[] = "예";
inline constexpr char kNoButtonText[] = "아니요";
inline constexpr char kRetryButtonText[] = "다시 시도";

// ---- The main dialog ------------------------------------------------------------------------------

// The command buttons' captions, shown until skin pictures replace them.
inline constexpr char kFolderButtonText[] = "폴더 변경";
inline constexpr char kStartButtonText[] = "시작";
inline constexpr char kStopButtonText[] = "중지";
inline constexpr char kRunButtonText[] = "설치";
inline constexpr char kCloseButtonText[] = "닫기";
// The high-speed box's tool tip.
inline constexpr char kHighSpeedTip[] = "초고속 다운로드는 다운로드 중일 때만 PC자원을 공유합니다.";
// The notice shown when the installer is started.
inline constexpr char kInstallNoticeText[] = "안내 : 다운로드 받은 파일을 검사하고 설치를 실행합니다.";

// ---- The main dialog's boxes ----------------------------------------------------------------------

// Asked at every fifth failure of a kind (see retry_policy.h).
inline constexpr char kLibraryStartFailedText[] = "HivemeshLib 초기화 실패.";
inline constexpr char kFileListCallFailedText[] =
    "HivemeshLib가 초기화되지 않아 파일 목록을 다운로드 할 수 없습니다.";
inline constexpr char kSkinCallFailedText[] =
    "HivemeshLib가 초기화되지 않아 스킨 파일을 다운로드 할 수 없습니다.";
inline constexpr char kFileListDownloadFailedText[] = "파일 목록 다운로드에 실패하였습니다.";
inline constexpr char kSkinDownloadFailedText[] = "스킨 파일 다운로드에 실패하였습니다.";
inline constexpr char kSizeCheckFailedText[] = "다운로드 할 파일들의 크기 확인에 실패하였습니다.";

// The file list: without entries, and with an over-long line (%d: its length in bytes).
inline constexpr char kFileListEmptyText[] = "파일 목록에 다운로드 할 파일 주소가 없습니다.";
inline constexpr char kFileListLineLengthErrorFormat[] =
    "파일 목록 내 다운로드 할 파일의 URL 길이 오류(길이 = %d)";

// The job's errors. %s: the window title; for the disk, the download folder and the bytes still needed.
inline constexpr char kNetworkDownText[] = "고객님 PC의 네트워크 상태가 좋지 않습니다.";
inline constexpr char kNetworkRestoredText[] = "고객님 PC의 네트워크가 복구되었습니다.";
inline constexpr char kDownloadFailedFormat[] = "%s 다운로드를 실패했습니다.\n"
                                                "잠시 후에 다시 시도해주십시요.";
inline constexpr char kDiskFullFormat[] = "해당 디스크(%s)의 공간이 부족(%s)합니다.";

// The buttons' boxes. %s: the window title.
inline constexpr char kAgreementMissingText[] = "아래 사용 정책에 동의 체크하셔야 다운이 가능합니다.";
inline constexpr char kStopQuestion[] = "다운로드를 중지하겠습니까?";
inline constexpr char kNormalDownloadQuestion[] =
    "초고속 다운로드 동의를 하지 않을 경우 일반 다운로드로 진행됩니다.\n"
    "일반 다운로드로 진행하시겠습니까?";
inline constexpr char kDownloadNotCompleteText[] = "다운로드가 완료되지 않았습니다.";
inline constexpr char kInstallerCheckingText[] =
    "현재 실행파일을 검사 중입니다.\n"
    "설치 용량에 따라 수 분의 시간이 소요될 수 있으니 기다려 주시기 바랍니다.";
// The Close button's question, and the window's close command's.
inline constexpr char kCloseButtonQuestionFormat[] = "창을 닫으시면 %s의 다운로드가 중지됩니다.\n"
                                                     "지금 창을 닫으시겠습니까?";
inline constexpr char kWindowCloseQuestionFormat[] = "창을 닫으면 %s의 다운로드가 중지됩니다.\n"
                                                     "지금 창을 닫으시겠습니까?";

// ---- The download folder --------------------------------------------------------------------------

// Why a chosen folder is refused: too long, a system folder, the downloader's own folder.
inline constexpr char kFolderTooLongText[] = "선택하신 경로의 길이가 너무 길어 사용하실 수 없습니다.";
inline constexpr char kSystemFolderText[] = "선택하신 경로는 사용하실 수 없습니다(1).";
inline constexpr char kEngineFolderText[] = "선택하신 경로는 사용하실 수 없습니다(2).";
// The folder chooser's title is these two around the total size; its status adds the free label and
// the free size.
inline constexpr char kRequiredSpaceBefore[] = "최소 ";
inline constexpr char kRequiredSpaceAfter[] = "의 용량이 필요합니다.\n";
inline constexpr char kFreeSpaceLabel[] = "남은용량 : ";
// The folder chooser.
inline constexpr char kFolderDialogTitle[] = "폴더 찾아보기";
inline constexpr char kNewFolderButtonText[] = "새 폴더 만들기";
// A new folder's name; when taken, the numbered form (%1: the name, %2: 2, 3, ...).
inline constexpr char kNewFolderName[] = "새 폴더";
inline constexpr char kNumberedFolderNameFormat[] = "%1 (%2)";

// ---- The installer --------------------------------------------------------------------------------

// %s: the installer's path, kNoInstallerPath when no downloaded file is the installer.
inline constexpr char kInstallerMissingFormat[] = "해당 경로(%s)에 파일이 존재 하지 않습니다.";
inline constexpr char kNoInstallerPath[] = "NULL";
// A verified installer that cannot be started; %s: the downloaded file's path.
inline constexpr char kInstallerStartFailedText[] = "해당 파일(%s)을 실행할 수 없습니다.";
// The loading dialog while the installer is checked and started.
inline constexpr char kLoadingText[] = "다운로드 받은 파일을 검사하고 설치를 실행중입니다.";

// ---- The resume question --------------------------------------------------------------------------

// The title follows kAppDisplayName.
inline constexpr char kResumeTitleAfterName[] = " 클라이언트를 다운 받습니다.";
inline constexpr char kResumeQuestion[] = "이어받기 하시겠습니까?";
inline constexpr char kResumeAllFilesText[] = "모든파일 적용";
// Its No button (Yes is kYesButtonText).
inline constexpr char kResumeNoButtonText[] = "아니오";

// ---- The consent dialogs --------------------------------------------------------------------------

inline constexpr char kConsentDialogTitle[] = "정보 수집 동의";
inline constexpr char kAgreeButtonText[] = "동의";
inline constexpr char kExitButtonText[] = "종료";
inline constexpr char kExitQuestion[] = "프로그램을 종료합니다.";
// The label under both consent texts.
inline constexpr char kAgreementLabelText[] = "상기 주의사항과 정보 수집에 동의합니다.";

// The plain consent dialog's notice: numbered items on who downloads the client with what, what is shared
// between users and what is collected for it. It names the parties of a deployment, so whoever deploys the
// program supplies the final wording; this one only keeps its outline and the link's place, which
// consent_text.h gives in characters of this text.
inline constexpr char kConsentText[] =
    "[정보 수집 및 이용에 관한 안내] 아래 내용을 읽고 동의해 주십시오.\n"
    "1. 이 게임의 클라이언트는 게임 서비스 회사(이하 '회사')와 계약한 Tesvar Inc.\n"
    "   (이하 '제작사')의 다운로드 프로그램으로 내려받습니다. 다운로드 프로그램은\n"
    "   회사가 알려 드린 서버와 다른 이용자의 PC에서 클라이언트 파일을 받습니다.\n"
    "2. 다운로드 프로그램은 더 빠른 다운로드를 위하여 클라이언트 파일의 일부를\n"
    "   이용자 사이에 서로 전달합니다. 이를 위해 다운로드 중에는 각 이용자 PC의\n"
    "   저장 공간 일부와 네트워크 및 처리 자원의 일부를 사용하며, 다운로드를 마치거나\n"
    "   프로그램을 종료하면 더 이상 다른 이용자에게 파일을 전달하지 않습니다.\n"
    "3. 제작사는 위의 목적으로만 이용자 PC의 다음 정보를 수집하여 이용합니다.\n"
    "   가. 접속 IP 주소와 포트 번호 (파일을 주고받기 위하여)\n"
    "   나. 다운로드 진행 상태와 파일별 전송량, 다운로드 속도\n"
    "   다. 운영체제의 종류와 버전, 다운로드 프로그램의 버전\n"
    "4. 수집한 정보는 다운로드가 끝나면 지체 없이 파기하며, 다른 목적으로 쓰지 않고\n"
    "   법령이 정한 경우를 제외하고는 제3자에게 제공하지 않습니다. 이용자는 언제든지\n"
    "   동의를 철회할 수 있으며, 이 경우 다운로드 프로그램을 사용할 수 없습니다.\n"
    "   이 안내문은 예시입니다. 배포하는 회사가 실제 문구와 당사자를 넣습니다.\n"
    "   보유 기간은 배포하는 회사의 처리방침을 따릅니다.\n"
    "5. 자세한 정보 수집 동의 내용은 다음을 보세요:  <정보 수집 동의 안내 웹 페이지: Agree.htm>\n"
    "\n"
    "6. 동의하지 않으시면 다운로드 프로그램을 종료하며, 게임을 내려받을 수 없습니다.\n"
    "\n"
    "고객 문의처 : 회사 고객센터 (평일 오전 10시 - 오후 6시)";
