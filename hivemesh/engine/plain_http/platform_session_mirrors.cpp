/*
 * Splits a '|'-separated URL list into mirrors and steps through them in order, keeping the index
 * and the current URL in step.
 */
#include "hivemesh/engine/plain_http/platform_session_mirrors.h"

#include "hivemesh/transport/kernel/tz_string_list.h"

void CPlatformMirrors::SplitMirrors(const std::string& urlList) {
    currentUrl_.clear();
    index_ = -1;
    mirrors_.clear();
    tzCStringList pieces;
    pieces.Split(urlList.c_str(), '|');
    while (const char* piece = pieces.GetNext()) {
        mirrors_.emplace_back(piece);
    }
    if (!mirrors_.empty()) {
        index_ = 0;
        currentUrl_ = mirrors_.front();
    }
}

bool CPlatformMirrors::Advance() {
    // With no mirrors (index -1), 0 >= 0 returns false; with two mirrors at index 1, 2 >= 2 does
    // too.
    if (static_cast<std::size_t>(index_ + 1) >= mirrors_.size()) {
        return false;
    }
    ++index_;
    currentUrl_ = mirrors_[static_cast<std::size_t>(index_)];
    return true;
}
