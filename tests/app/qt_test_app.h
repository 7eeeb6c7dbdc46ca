#pragma once

#include <QApplication>
#include <cstdlib>

namespace app_test {

// The test process's QApplication on the offscreen platform, made on first use.
inline QApplication& qtApp() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down at exit, after the test main, races Qt's own exit-time clean-up.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace app_test
