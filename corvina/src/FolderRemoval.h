// Removal of the banner folder when the main window closes.
#pragma once

#include <QString>

// Removes the folder `path` with everything in it. Symbolic links are removed
// as links and never followed: neither one inside the folder nor the folder
// itself when it is a link (then only the link goes). No parent folder is
// touched. An empty path gives false; a path that does not exist gives true
// (nothing to remove); otherwise the result says whether `path` is gone.
bool RemoveFolder(const QString& path);
