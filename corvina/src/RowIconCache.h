// The quote list's row icons, read from files relative to the working
// directory.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <cstdint>

// Keeps each icon file decoded once per version of the file: a file that is
// replaced (another modification time, size or inode) is decoded again, and a
// file that is missing or no image gives a null pixmap. GUI thread only.
class RowIconCache {
 public:
  // The image of the file at `path` as it is on disk now.
  const QPixmap& Get(const QString& path);

 private:
  struct FileVersion {
    bool exists = false;
    std::int64_t modifiedNs = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileVersion& other) const {
      return exists == other.exists && modifiedNs == other.modifiedNs && size == other.size &&
             inode == other.inode;
    }
  };
  struct Entry {
    FileVersion version;
    QPixmap pixmap;
  };

  static FileVersion VersionOf(const QString& path);

  QHash<QString, Entry> entries_;
};
