/*
 * Stores string values in an INI file in the user's configuration folder, one file per key. The
 * value name is escaped so QSettings keeps it as a single entry, and each write is synced at once
 * so that its status can be checked.
 */
#include "app/registry_store.h"

#include <QSettings>
#include <QString>
#include <cstdlib>

namespace {

// $XDG_CONFIG_HOME, else $HOME/.config; only absolute paths count.
std::string ConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored, and HOME is tried next.
    if (config && config[0] == '/') {
        return config;
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    // An empty folder makes RegistryKeyFile return empty, so WriteRegistryString answers false.
    return {};
}

} // namespace

std::string RegistryKeyFile(const std::string& key) {
    const std::string folder = ConfigFolder();
    // For example, folder /home/u/.config and key a/b give /home/u/.config/a/b.ini.
    return folder.empty() ? std::string() : folder + "/" + key + ".ini";
}

std::string EscapeRegistryValueName(const std::string& name) {
    std::string escaped;
    for (const char c : name) {
        switch (c) {
        case '%':
            // '%' is escaped too, so a literal "%2F" in a name stays distinct from an escaped '/'.
            escaped += "%25";
            break;
        case '/':
            escaped += "%2F";
            break;
        case '\\':
            escaped += "%5C";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

bool WriteRegistryString(const std::string& key, const std::string& name, const std::string& value) {
    const std::string file = RegistryKeyFile(key);
    if (file.empty() || name.empty()) {
        return false;
    }
    QSettings store(QString::fromStdString(file), QSettings::IniFormat);
    store.setValue(QString::fromStdString(EscapeRegistryValueName(name)), QString::fromStdString(value));
    // Syncing now makes status() report this write's outcome instead of leaving it for the store's
    // destruction.
    store.sync();
    return store.status() == QSettings::NoError;
}
