/*
 * Builds a QUrl in strict parsing mode and hands it to QDesktopServices.
 */
#include "app/url_handler.h"

#include <QDesktopServices>
#include <QUrl>

bool DesktopUrlHandler::OpenUrl(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}
