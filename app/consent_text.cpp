#include "app/consent_text.h"

const char kConsentText[] =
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

ConsentUnderlines ConsentUnderlinesFor(int firstVisibleLine) {
    const int lift = kConsentLinePitch * firstVisibleLine;
    ConsentUnderlines lines;
    if (firstVisibleLine < 8)
        return lines;
    lines.first = QLine(275, 290 - lift, 530, 290 - lift);
    if (firstVisibleLine >= 11)
        lines.second = QLine(5, 350 - lift, 85, 350 - lift);
    return lines;
}

namespace {

// Inside the rectangle with its borders excluded.
bool StrictlyInside(QPoint point, int left, int top, int right, int bottom) {
    return point.x() > left && point.x() < right && point.y() > top && point.y() < bottom;
}

} // namespace

bool IsOverConsentLink(int firstVisibleLine, QPoint point) {
    const int lift = kConsentLinePitch * firstVisibleLine;
    if (firstVisibleLine <= 9)
        return false;
    if (StrictlyInside(point, 305, 305 - lift, 540, 325 - lift))
        return true;
    return firstVisibleLine > 10 && StrictlyInside(point, 0, 320 - lift, 80, 340 - lift);
}

bool SelectionOpensConsentPage(int start, int end) {
    return start >= kConsentLinkStart && end < kConsentLinkEnd;
}
