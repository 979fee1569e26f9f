/*
 * Serves row icons by path. Every Get stats the file again, and the file is decoded again only
 * when its stat version differs from the one cached with the pixmap.
 */
#include "RowIconCache.h"

#include <sys/stat.h>

#include <QFile>

RowIconCache::FileVersion RowIconCache::VersionOf(const QString& path) {
  FileVersion version;
  struct stat info {};
  // A failed stat returns the all-false, all-zero version, so a missing file is cached with a null
  // pixmap and is loaded once a later Get finds it on disk.
  if (stat(QFile::encodeName(path).constData(), &info) != 0) return version;
  version.exists = true;
  version.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  version.size = static_cast<std::int64_t>(info.st_size);
  version.inode = static_cast<std::uint64_t>(info.st_ino);
  return version;
}

const QPixmap& RowIconCache::Get(const QString& path) {
  const FileVersion version = VersionOf(path);
  auto found = entries_.find(path);
  if (found != entries_.end() && found->version == version) return found->pixmap;
  Entry entry;
  entry.version = version;
  if (version.exists) entry.pixmap.load(path);
  // Insert replaces an outdated entry under the same path. The returned reference points into the
  // hash, so it may be invalidated by the next Get that inserts.
  return entries_.insert(path, entry)->pixmap;
}
