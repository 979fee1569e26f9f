#include "FolderRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <string>

namespace {

// Empties the directory open at `dirFd` (which this function closes). Every
// entry is examined without following links and removed relative to its
// directory's descriptor, so a link or a rename inside the tree can never
// lead the removal outside it.
void EmptyDirectory(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const int childFd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (childFd >= 0) EmptyDirectory(childFd);
      unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(dir), name.c_str(), 0);
    }
  }
  closedir(dir);
}

}  // namespace

bool RemoveFolder(const QString& path) {
  if (path.isEmpty()) return false;
  // A trailing "/" would make the system resolve a link named by the path.
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  const QByteArray native = QFile::encodeName(trimmed);
  struct stat info {};
  if (lstat(native.constData(), &info) != 0) return errno == ENOENT;
  // The folder is a link (or not a folder): remove that entry only.
  if (!S_ISDIR(info.st_mode)) return unlink(native.constData()) == 0;

  const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  EmptyDirectory(fd);
  return rmdir(native.constData()) == 0 || errno == ENOENT;
}
