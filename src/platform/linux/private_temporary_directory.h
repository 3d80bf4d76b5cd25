#pragma once

#include "platform/temporary_directory.h"

namespace formulaclip {

// A folder only this user can reach: $XDG_RUNTIME_DIR/formula-clip, or
// formula-clip-<uid> under the system temporary folder. A shared /tmp is
// writable by everyone, so a predictable path there could be planted with a
// link by another user: the folder is refused unless it is a real directory
// owned by us with no access for others.
class PrivateTemporaryDirectory : public TemporaryDirectory {
public:
    QCoro::Task<QString> path() override;

    // The checks on their own, for tests. Throws std::runtime_error with the
    // reason when the folder cannot be made safe.
    static QString ensurePrivateFolder(const QString &parent, const QString &name);
};

} // namespace formulaclip
