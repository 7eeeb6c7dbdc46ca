#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The mirror URLs of one file, tried in order. Made from a URL list with '|' between the mirrors; empty
// pieces are skipped and nothing is trimmed.
class CPlatformMirrors {
public:
    // Replaces the mirrors with the pieces of `urlList`; the first piece becomes current. Without a piece
    // the current URL is empty and the index -1.
    void SplitMirrors(const std::string& urlList);
    // Moves on to the next mirror: false, with the current URL kept, when there is none.
    bool Advance();

    const std::string& CurrentUrl() const { return currentUrl_; }
    int Index() const { return index_; }

private:
    std::vector<std::string> mirrors_;
    int index_ = -1;
    std::string currentUrl_;
};
