#pragma once

#include <QIcon>

// The application's icon: a gold arrow into a tray on the sample skin's night blue. The application gives
// it to every window that names no icon of its own; the main dialog shows it as its own.
QIcon FalmireIcon();
