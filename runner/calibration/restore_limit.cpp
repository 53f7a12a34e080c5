/*
 * Keeps admitted times oldest first, so expiry pops from the front; a refused attempt leaves no
 * entry.
 */
#include "restore_limit.h"

namespace tando {

bool RestoreLimit::admit(Time now) {
    while (!restores_.empty() && now - restores_.front() >= kRestoreWindow) {
        restores_.pop_front();
    }
    if (restores_.size() >= kRestoresAllowed) {
        return false;
    }
    restores_.push_back(now);
    return true;
}

}  // namespace tando
