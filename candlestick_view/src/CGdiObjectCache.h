// The pens, fonts and brushes that every paint of the view needs, created on
// their first request and kept until the view is destroyed.
#ifndef LUMIVEX_CGDIOBJECTCACHE_H
#define LUMIVEX_CGDIOBJECTCACHE_H

#include <map>
#include <memory>
#include <string>

#include "winplat/Afx.h"

// Used only on the thread that owns the view's window (while painting), so
// it has no lock. Returned objects stay valid until the cache is destroyed;
// callers select them into a device context and never delete them.
class CGdiObjectCache {
 public:
  CGdiObjectCache() = default;
  ~CGdiObjectCache();
  CGdiObjectCache(const CGdiObjectCache&) = delete;
  CGdiObjectCache& operator=(const CGdiObjectCache&) = delete;

  // A solid pen. Throws winplat::CResourceException* when the pen cannot be
  // created (nothing is cached then).
  winplat::CPen* GetPen(int width, winplat::COLORREF color);
  // A font made with this height, weight, character set and face and 0 for
  // every other parameter; cached even when it could not be created (it
  // then holds no handle and selecting it does nothing).
  winplat::CFont* GetFont(int height, int weight, winplat::BYTE charset, const std::wstring& face);
  // A solid brush; cached like a font when it could not be created.
  winplat::CBrush* GetBrush(winplat::COLORREF color);

  // Number of cached objects.
  std::size_t Size() const { return m_objects.size(); }

 private:
  std::map<std::string, std::unique_ptr<winplat::CGdiObject>> m_objects;
};

#endif  // LUMIVEX_CGDIOBJECTCACHE_H
