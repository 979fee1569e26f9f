// The GDI object cache: one object per distinct request, the view's nine
// objects, and every handle released with the cache.
#include <gtest/gtest.h>

#include "CGdiObjectCache.h"
#include "winplat/Host.h"

using namespace winplat;

namespace {

// Each construction reads the current live counts of pens, fonts and brushes, so a snapshot taken
// before a cache exists and one taken after it is destroyed show whether the cache released
// everything it created.
struct LiveCounts {
  long pens = GetLiveObjectCount(ObjectKind::kPen);
  long fonts = GetLiveObjectCount(ObjectKind::kFont);
  long brushes = GetLiveObjectCount(ObjectKind::kBrush);
};

}  // namespace

TEST(CGdiObjectCache, SameRequestSameObjectAnyDifferenceAnother) {
  const LiveCounts before;
  {
    CGdiObjectCache cache;
    CPen* thin = cache.GetPen(1, RGB(192, 0, 0));
    EXPECT_EQ(cache.GetPen(1, RGB(192, 0, 0)), thin);
    EXPECT_NE(cache.GetPen(2, RGB(192, 0, 0)), thin);
    EXPECT_NE(cache.GetPen(1, RGB(192, 0, 1)), thin);
    // Reading the pen back through its handle shows that the cache makes a solid pen in exactly
    // the requested colour, not just a distinct object.
    ASSERT_NE(thin->GetSafeHandle(), nullptr);
    LOGPEN pen{};
    ASSERT_GT(GetObjectW(thin->GetSafeHandle(), sizeof(pen), &pen), 0);
    EXPECT_EQ(pen.lopnColor, RGB(192, 0, 0));
    EXPECT_EQ(pen.lopnStyle, static_cast<UINT>(PS_SOLID));

    CFont* arial = cache.GetFont(12, 400, 0, L"Arial");
    EXPECT_EQ(cache.GetFont(12, 400, 0, L"Arial"), arial);
    EXPECT_NE(cache.GetFont(15, 400, 0, L"Arial"), arial);
    EXPECT_NE(cache.GetFont(12, 700, 0, L"Arial"), arial);
    EXPECT_NE(cache.GetFont(12, 400, GB2312_CHARSET, L"Arial"), arial);
    EXPECT_NE(cache.GetFont(12, 400, 0, L"宋体"), arial);
    // Parameters that would run together without separators stay apart.
    EXPECT_NE(cache.GetFont(1, 2400, 0, L"A"), cache.GetFont(12, 400, 0, L"A"));
    LOGFONTW font{};
    ASSERT_GT(GetObjectW(arial->GetSafeHandle(), sizeof(font), &font), 0);
    EXPECT_EQ(font.lfHeight, 12);
    EXPECT_EQ(font.lfWeight, 400);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Arial");

    CBrush* grey = cache.GetBrush(RGB(71, 71, 71));
    EXPECT_EQ(cache.GetBrush(RGB(71, 71, 71)), grey);
    EXPECT_NE(cache.GetBrush(RGB(71, 71, 72)), grey);
    // Pens, fonts and brushes of equal numbers never share a key.
    EXPECT_NE(static_cast<CGdiObject*>(cache.GetBrush(235)), static_cast<CGdiObject*>(cache.GetPen(2, 235)));
    // Checked while the cache is still alive, so that the later equality with the baseline proves
    // a release rather than objects that were never created.
    EXPECT_GT(GetLiveObjectCount(ObjectKind::kPen), before.pens);
  }
  // Taken after the cache's scope has closed: equal counts mean the destructor deleted every pen,
  // font and brush it handed out.
  const LiveCounts after;
  EXPECT_EQ(after.pens, before.pens);
  EXPECT_EQ(after.fonts, before.fonts);
  EXPECT_EQ(after.brushes, before.brushes);
}

TEST(CGdiObjectCache, TheViewsNineObjectsAndAnUnusedCache) {
  const LiveCounts before;
  { CGdiObjectCache unused; }
  {
    CGdiObjectCache cache;
    // The second round repeats the same nine requests; the counts staying at +4, +4 and +1 show
    // that repeats return cached objects and create nothing new.
    for (int round = 0; round < 2; ++round) {
      cache.GetPen(2, RGB(235, 0, 0));
      cache.GetPen(2, RGB(192, 0, 0));
      cache.GetPen(1, RGB(89, 88, 88));
      cache.GetPen(1, RGB(192, 0, 0));
      cache.GetFont(12, 400, 0, L"Arial");
      cache.GetFont(15, 400, 0, L"Arial");
      cache.GetFont(15, 400, GB2312_CHARSET, L"宋体");
      cache.GetFont(12, 400, GB2312_CHARSET, L"宋体");
      cache.GetBrush(RGB(71, 71, 71));
      // Four distinct pens, four distinct fonts and one brush give nine keys in both rounds.
      EXPECT_EQ(cache.Size(), 9u);
      EXPECT_EQ(GetLiveObjectCount(ObjectKind::kPen), before.pens + 4);
      EXPECT_EQ(GetLiveObjectCount(ObjectKind::kFont), before.fonts + 4);
      EXPECT_EQ(GetLiveObjectCount(ObjectKind::kBrush), before.brushes + 1);
    }
  }
  const LiveCounts after;
  EXPECT_EQ(after.pens, before.pens);
  EXPECT_EQ(after.fonts, before.fonts);
  EXPECT_EQ(after.brushes, before.brushes);
}
