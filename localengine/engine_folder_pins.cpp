/*
 * Keeps one walk's pins per folder name. A folder walked to again keeps its first pins, and a
 * folder that did not open is remembered with empty pins.
 */
#include "localengine/engine_folder_pins.h"

void EngineFolderPins::Pin(const std::string& folder) {
    if (pins_.contains(folder)) {
        return;
    }
    port::FolderWalk walk = port::walkToFolder(folder, false);
    pins_.emplace(folder, walk.opened() ? std::move(walk.pins) : port::FolderPins{});
}

const port::FolderPins& EngineFolderPins::Of(const std::string& folder) const {
    static const port::FolderPins kNone;
    const auto found = pins_.find(folder);
    return found != pins_.end() ? found->second : kNone;
}
