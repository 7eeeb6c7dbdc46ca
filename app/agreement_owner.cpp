#include "app/agreement_owner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

void LeaveToOwner(const AgreementOwner& owner) {
    if (owner.setButtonsEnabled)
        owner.setButtonsEnabled(true);
    if (!owner.close)
        return;
    // Posted, as the window's close message is: it runs once the consent dialog has ended.
    QObject* context =
        owner.window != nullptr ? static_cast<QObject*>(owner.window) : QCoreApplication::instance();
    QMetaObject::invokeMethod(context, owner.close, Qt::QueuedConnection);
}
