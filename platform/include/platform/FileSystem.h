#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when something (file or directory) exists at `path`.
bool PathExists(const std::string& path);

// Creates `path` and every missing parent directory. Returns true when the
// directory exists afterwards.
bool CreateDirectories(const std::string& path);

// Size of the regular file at `path`, or -1 when it cannot be read.
int64_t FileSize(const std::string& path);

// Moves `from` to `to` only when `to` does not exist yet; never replaces an
// existing file, even when another process creates `to` at the same moment.
// Returns true when the move happened.
bool RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
