/*
 * Hands out engine job ids per (client, job) key and remembers them until the client goes,
 * trimming a client's ids once it reaches kMaxRemembered.
 */
#include "localengine/engine_jobs.h"

std::uint32_t EngineJobIds::IdFor(const EngineJobKey& key, bool& known,
                                  const std::function<bool(const EngineJobKey&)>& held) {
    const auto found = ids_.find(key);
    known = found != ids_.end();
    if (known) {
        return found->second;
    }
    std::size_t& count = perClient_[key.first];
    if (count >= kMaxRemembered) {
        for (auto it = ids_.lower_bound({key.first, 0}); it != ids_.end() && it->first.first == key.first;) {
            if (held(it->first)) {
                ++it;
            } else {
                it = ids_.erase(it);
                --count;
            }
        }
    }
    // Skips 0 and 0xFFFFFFFF on wrapping, so after id 0xFFFFFFFE the next id is 1.
    if (next_ == 0 || next_ == 0xFFFFFFFFu) {
        next_ = 1;
    }
    const std::uint32_t id = next_++;
    ids_.emplace(key, id);
    ++count;
    return id;
}

void EngineJobIds::ForgetClient(EngineConnection::Id client) {
    // The key range runs from job id 0 to 0xFFFFFFFF, which covers every job of the client.
    ids_.erase(ids_.lower_bound({client, 0}), ids_.upper_bound({client, 0xFFFFFFFFu}));
    perClient_.erase(client);
}
