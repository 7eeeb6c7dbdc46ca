#include "app/app_icon.h"

// Outside any namespace, as the resource initialiser requires.
static void InitIconResources() {
    Q_INIT_RESOURCE(app_icon);
}

QIcon FalmireIcon() {
    InitIconResources();
    return QIcon(QStringLiteral(":/falmire/falmire-icon.png"));
}
