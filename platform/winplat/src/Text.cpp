// Fonts through fontconfig and text through Cairo, drawn straight into a
// DC's image. The library never releases fontconfig's or Cairo's static data
// (a host may use them too); resolved faces are shared between fonts of the
// same description and go when the last such font is deleted.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <map>
#include <vector>

#include "GdiInternal.h"

namespace winplat {
namespace detail {

struct ResolvedFont {
  cairo_font_face_t* face = nullptr;
  cairo_scaled_font_t* scaled = nullptr;
  FcCharSet* charset = nullptr;  // owned copy of the face's coverage
  std::string family;
  int ascent = 0;       // pixels from the top of a line to its baseline
  int line_height = 0;  // pixels per line (the cell height)

  // Copying is deleted because two copies would each destroy the same Cairo and fontconfig
  // references.
  ResolvedFont() = default;
  ResolvedFont(const ResolvedFont&) = delete;
  ResolvedFont& operator=(const ResolvedFont&) = delete;
  // Null members are skipped, so a half-built instance dropped by a failing Resolve is still
  // released correctly.
  ~ResolvedFont() {
    if (scaled != nullptr) cairo_scaled_font_destroy(scaled);
    if (face != nullptr) cairo_font_face_destroy(face);
    if (charset != nullptr) FcCharSetDestroy(charset);
  }
};

namespace {

// Cell height used when lfHeight is 0; it goes through the same cell-to-size conversion as a
// positive height.
constexpr int kDefaultCellHeight = 16;
// Pixels beyond a text's reported ink that the rasteriser may still write
// (antialiasing, glyph images rounded out to whole pixels).
constexpr int kInkMargin = 2;
// Size of the throwaway scaled font used only to measure ascent plus descent per unit of size:
// extents summing to 117 at size 100 give a ratio of 1.17.
constexpr double kReferenceSize = 100.0;
// Substituted by ToUtf8 for values beyond Unicode and for surrogate values.
constexpr wchar_t kReplacementCharacter = 0xFFFD;

// Treats every wchar_t as one whole code point and emits one to four UTF-8 bytes chosen by its
// range, so the output is always well formed. Each half of a surrogate pair is replaced on its
// own, giving two replacement characters. Example: 0x20AC becomes 0xE2 (0xE0 | 2), 0x82 (0x80 |
// 0x02), 0xAC (0x80 | 0x2C).
std::string ToUtf8(const wchar_t* text, std::size_t count) {
  std::string out;
  // One byte per element is the minimum; longer encodings grow the string as needed.
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The language a character set stands for, for fontconfig.
const char* LanguageOf(const LOGFONTW& font) {
  // A null result adds no FC_LANG to the pattern and leaves the language field of the cache key
  // empty.
  switch (font.lfCharSet) {
    case GB2312_CHARSET:
      return "zh-cn";
    case CHINESEBIG5_CHARSET:
      return "zh-tw";
    case SHIFTJIS_CHARSET:
      return "ja";
    case HANGUL_CHARSET:
      return "ko";
    default:
      break;
  }
  // Well-known Chinese faces that are asked for with another character set.
  static const wchar_t* const kChineseFaces[] = {L"宋体",   L"新宋体",         L"黑体",   L"楷体",
                                                 L"仿宋",   L"微软雅黑",       L"SimSun", L"NSimSun",
                                                 L"SimHei", L"Microsoft YaHei"};
  // Exact, case-sensitive comparison of the whole face name.
  for (const wchar_t* face : kChineseFaces) {
    if (std::wcscmp(face, font.lfFaceName) == 0) return "zh-cn";
  }
  return nullptr;
}

// Allocated once and never freed. Entries are weak, so the cache never keeps a face alive on its
// own; only FontData holders do.
std::map<std::string, std::weak_ptr<ResolvedFont>>& FaceCache() {
  static auto* cache = new std::map<std::string, std::weak_ptr<ResolvedFont>>();
  return *cache;
}

// Antialiasing is off only for NONANTIALIASED_QUALITY. The unhinted variant serves only for
// measuring in Resolve; drawing uses the hinted one, whose metrics are hinted too.
cairo_font_options_t* MakeOptions(const LOGFONTW& font, bool hinted) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(
      options, font.lfQuality == NONANTIALIASED_QUALITY ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, hinted ? CAIRO_HINT_STYLE_SLIGHT : CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, hinted ? CAIRO_HINT_METRICS_ON : CAIRO_HINT_METRICS_OFF);
  return options;
}

// The identity user-to-device matrix makes one unit of size one image pixel.
cairo_scaled_font_t* MakeScaled(cairo_font_face_t* face, double size, const cairo_font_options_t* options) {
  cairo_matrix_t font_matrix;
  cairo_matrix_t identity;
  cairo_matrix_init_scale(&font_matrix, size, size);
  cairo_matrix_init_identity(&identity);
  return cairo_scaled_font_create(face, &font_matrix, &identity, options);
}

// Returns the shared face for a description, building one on a miss or when the cached entry has
// expired. The key joins face name, raw lfHeight, clamped weight, italic flag, language and the
// non-antialiased flag with newlines, so fonts differing in any of these resolve separately.
// Returns null when fontconfig finds no match or Cairo reports an error; failures are not cached
// here.
std::shared_ptr<ResolvedFont> Resolve(const LOGFONTW& font) {
  const std::string face_name = ToUtf8(font.lfFaceName, std::wcslen(font.lfFaceName));
  const char* language = LanguageOf(font);
  // Zero or negative weights mean FW_NORMAL, and weights above 1000 are capped, so lfWeight 1200
  // and 1000 share one key and one face.
  const int weight = font.lfWeight <= 0 ? FW_NORMAL : std::min<int>(font.lfWeight, 1000);
  const std::string key = face_name + '\n' + std::to_string(font.lfHeight) + '\n' + std::to_string(weight) +
                          '\n' + std::to_string(font.lfItalic != 0) + '\n' + (language ? language : "") +
                          '\n' + std::to_string(font.lfQuality == NONANTIALIASED_QUALITY);
  auto& cache = FaceCache();
  auto found = cache.find(key);
  if (found != cache.end()) {
    // An expired entry falls through and is overwritten below by cache[key].
    if (auto shared = found->second.lock()) return shared;
  }

  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(face_name.empty() ? "sans-serif" : face_name.c_str()));
  FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
  FcPatternAddInteger(pattern, FC_SLANT, font.lfItalic != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (language != nullptr) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
  // Configuration and default substitution are applied to the request before matching.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;

  auto resolved = std::make_shared<ResolvedFont>();
  FcChar8* family = nullptr;
  // Family and coverage are read while match is still alive; the family is copied into a string
  // and the charset copied so it outlives match.
  if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
    resolved->family = reinterpret_cast<const char*>(family);
  }
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch) {
    resolved->charset = FcCharSetCopy(charset);
  }
  resolved->face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  // Returning null here drops the partly filled ResolvedFont, whose destructor releases the face.
  if (cairo_font_face_status(resolved->face) != CAIRO_STATUS_SUCCESS) return nullptr;

  // Scale so that a positive height is the cell (ascent + descent) and a
  // negative one the em.
  double size = 0;
  // A negative height is the em size itself: -12 gives size 12.
  if (font.lfHeight < 0) {
    size = -static_cast<double>(font.lfHeight);
  } else {
    // Measured unhinted at the reference size so the ratio is not skewed by rounding.
    cairo_font_options_t* plain = MakeOptions(font, false);
    cairo_scaled_font_t* reference = MakeScaled(resolved->face, kReferenceSize, plain);
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(reference, &extents);
    cairo_scaled_font_destroy(reference);
    cairo_font_options_destroy(plain);
    const double cell = font.lfHeight == 0 ? kDefaultCellHeight : font.lfHeight;
    const double per_size = (extents.ascent + extents.descent) / kReferenceSize;
    // Example: lfHeight 20 with a ratio of 1.17 gives size 17.09, whose ascent plus descent is
    // about 20 pixels. A non-positive ratio falls back to the cell itself as the size.
    size = per_size > 0 ? cell / per_size : cell;
  }
  cairo_font_options_t* options = MakeOptions(font, true);
  resolved->scaled = MakeScaled(resolved->face, size, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(resolved->scaled) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(resolved->scaled, &extents);
  resolved->ascent = static_cast<int>(std::lround(extents.ascent));
  // A positive request gets exactly the asked cell height; otherwise the rounded ascent plus
  // descent of the drawing font.
  resolved->line_height =
      font.lfHeight > 0 ? font.lfHeight : static_cast<int>(std::lround(extents.ascent + extents.descent));
  // Stored before the sweep so the new entry, kept alive by resolved, survives it; the sweep
  // bounds the map by the faces still in use.
  cache[key] = resolved;
  // Forget entries whose fonts are all gone.
  for (auto it = cache.begin(); it != cache.end();) {
    it = it->second.expired() ? cache.erase(it) : std::next(it);
  }
  return resolved;
}

// The pixels a text's glyphs cover, relative to its origin on the baseline
// (left, top inclusive; right, bottom exclusive).
struct InkBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Returns the advance width rounded to whole pixels. When ink is given and the text has non-zero
// width and height, ink is filled with the extents rounded outwards (floor for left and top, ceil
// for right and bottom); otherwise ink is left as passed, so callers start from an empty InkBox.
// Top is negative for glyphs rising above the baseline.
int Advance(const ResolvedFont& font, const std::string& utf8, InkBox* ink = nullptr) {
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(font.scaled, utf8.c_str(), &extents);
  if (ink != nullptr && extents.width > 0 && extents.height > 0) {
    // Clamping before the cast keeps the conversion in int range for huge extents.
    const auto near = [](double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); };
    ink->left = near(std::floor(extents.x_bearing));
    ink->top = near(std::floor(extents.y_bearing));
    ink->right = near(std::ceil(extents.x_bearing + extents.width));
    ink->bottom = near(std::ceil(extents.y_bearing + extents.height));
  }
  return static_cast<int>(std::lround(extents.x_advance));
}

// Lines of a text after mnemonic and line handling.
std::vector<std::wstring> SplitText(const wchar_t* text, std::size_t count, UINT format) {
  // Without DT_NOPREFIX a lone '&' is dropped and '&&' yields one '&': "Save && &Quit" becomes
  // "Save & Quit", and a trailing '&' vanishes. DT_EXPANDTABS turns each tab into exactly eight
  // spaces, not into the next tab stop.
  std::wstring plain;
  plain.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if ((format & DT_NOPREFIX) == 0 && text[i] == L'&') {
      if (i + 1 < count && text[i + 1] == L'&') {
        plain += L'&';
        ++i;
      }
      continue;  // a mnemonic marker is not drawn
    }
    if ((format & DT_EXPANDTABS) != 0 && text[i] == L'\t') {
      plain.append(8, L' ');
      continue;
    }
    plain += text[i];
  }
  std::vector<std::wstring> lines;
  // A single-line text drops every CR and LF and always yields exactly one line, possibly empty.
  if ((format & DT_SINGLELINE) != 0) {
    plain.erase(
        std::remove_if(plain.begin(), plain.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
        plain.end());
    lines.push_back(plain);
    return lines;
  }
  std::wstring line;
  for (wchar_t c : plain) {
    // CR is ignored, so CRLF and LF both end one line. The final line is always pushed: "a\n"
    // gives two lines and "" gives one.
    if (c == L'\r') continue;
    if (c == L'\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

// Text placed further out than this is off every image; positions are held
// within it so that no arithmetic on them overflows.
constexpr std::int64_t kFarAway = std::int64_t{1} << 24;

// Clamps to plus or minus 2^24 (16,777,216), so an int added to a placed value in 64 bits and
// clamped again stays in range.
int Place(std::int64_t position) { return static_cast<int>(std::clamp(position, -kFarAway, kFarAway)); }

// x and top are the line cell's left edge and top in image pixels; width is the text's advance.
struct PlacedLine {
  std::string utf8;
  int x;
  int top;
  int width;
  InkBox ink;  // empty when the text leaves no ink
};

// Draws placed lines into a surface, clipped to clip (when given).
void Render(Surface& surface, const ResolvedFont& font, const std::vector<PlacedLine>& lines,
            const RECT* clip, const DcData& dc) {
  // Starts from the whole image and narrows to clip; drawing stops when the clip misses the image
  // or leaves nothing.
  RECT bounds{0, 0, surface.width, surface.height};
  if (clip != nullptr && !IntersectRect(&bounds, &bounds, clip)) return;
  if (IsRectEmpty(&bounds)) return;
  // In OPAQUE mode each line's cell (advance width by line_height) is filled, clipped to bounds,
  // before any glyph so the glyphs land on top.
  if (dc.bk_mode == OPAQUE) {
    const std::uint32_t pixel = ToPixel(dc.bk_color);
    for (const PlacedLine& line : lines) {
      RECT cell{line.x, line.top, line.x + line.width, line.top + font.line_height};
      if (!IntersectRect(&cell, &cell, &bounds)) continue;
      FillPixelRows(surface, cell.left, cell.top, cell.right, cell.bottom, pixel);
    }
  }
  // Cairo draws on the clipped part alone, an image of its own over the same
  // rows. Given the whole image and a clip, it leaves unclipped the glyphs
  // that its metrics place inside the clip, and an emboldened face (a bold
  // weight the face lacks) draws beyond those metrics: past the clip.
  cairo_surface_t* target = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(surface.Row(bounds.top) + bounds.left), CAIRO_FORMAT_RGB24,
      bounds.right - bounds.left, bounds.bottom - bounds.top,
      surface.stride * static_cast<int>(sizeof(std::uint32_t)));
  // The Cairo image begins at pixel (bounds.left, bounds.top) and its stride is given in bytes, so
  // all positions below are shifted by that origin.
  cairo_t* cr = cairo_create(target);
  cairo_set_scaled_font(cr, font.scaled);
  cairo_set_source_rgb(cr, GetRValue(dc.text_color) / 255.0, GetGValue(dc.text_color) / 255.0,
                       GetBValue(dc.text_color) / 255.0);
  // What the glyphs may have written: their ink with a margin, within the
  // clip. Only there can the rasteriser have set the top byte.
  std::int64_t inked_left = bounds.right;
  // The box starts inverted (left at the right edge and so on), so if no line leaves ink the
  // clearing loop below runs zero times.
  std::int64_t inked_top = bounds.bottom;
  std::int64_t inked_right = bounds.left;
  std::int64_t inked_bottom = bounds.top;
  for (const PlacedLine& line : lines) {
    // Empty lines draw nothing; their background, if any, is already filled.
    if (line.utf8.empty()) continue;
    const int baseline = line.top + font.ascent;
    // The pen goes to the baseline, ascent pixels below the line's top.
    cairo_move_to(cr, line.x - bounds.left, baseline - bounds.top);
    cairo_show_text(cr, line.utf8.c_str());
    // Lines without ink are still drawn but do not widen the box.
    if (line.ink.left >= line.ink.right || line.ink.top >= line.ink.bottom) continue;
    // Computed in 64 bits with the margin: x 10 and ink left -1 give 7.
    inked_left = std::min<std::int64_t>(inked_left, std::int64_t{line.x} + line.ink.left - kInkMargin);
    inked_top = std::min<std::int64_t>(inked_top, std::int64_t{baseline} + line.ink.top - kInkMargin);
    inked_right = std::max<std::int64_t>(inked_right, std::int64_t{line.x} + line.ink.right + kInkMargin);
    inked_bottom =
        std::max<std::int64_t>(inked_bottom, std::int64_t{baseline} + line.ink.bottom + kInkMargin);
  }
  // Context destroyed and surface flushed so every glyph write is finished before the pixels are
  // touched below.
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  // The unused top byte stays 0, whatever the rasteriser put there.
  const int left = static_cast<int>(std::max<std::int64_t>(inked_left, bounds.left));
  const int top = static_cast<int>(std::max<std::int64_t>(inked_top, bounds.top));
  const int right = static_cast<int>(std::min<std::int64_t>(inked_right, bounds.right));
  const int bottom = static_cast<int>(std::min<std::int64_t>(inked_bottom, bounds.bottom));
  // The box is clamped to bounds first, so the loops stay inside the clipped image.
  for (int y = top; y < bottom; ++y) {
    std::uint32_t* row = surface.Row(y);
    for (int x = left; x < right; ++x) row[x] &= 0x00FFFFFF;
  }
}

}  // namespace

// Caches the shared face on the FontData; a failure is remembered in resolve_failed, so fontconfig
// is not asked again until ReleaseFontCaches clears both. Every caller here holds GdiLock.
std::shared_ptr<ResolvedFont> ResolveFontLocked(FontData& font) {
  if (font.resolved) return font.resolved;
  if (font.resolve_failed) return nullptr;
  font.resolved = Resolve(font.logfont);
  font.resolve_failed = !font.resolved;
  return font.resolved;
}

}  // namespace detail

using namespace detail;

// A negative count means the text is null-terminated. Each line is placed one line_height below
// the previous, starting at rect->top. With DT_CALCRECT nothing is drawn: right and bottom are set
// to fit the widest line and all lines, and the total height is returned.
int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (text == nullptr || rect == nullptr) return 0;
  const std::size_t length = count < 0 ? std::wcslen(text) : static_cast<std::size_t>(count);
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr || !dc->font) return 0;
  std::shared_ptr<ResolvedFont> font = ResolveFontLocked(*dc->font);
  if (!font) return 0;
  const std::vector<std::wstring> lines = SplitText(text, length, format);
  std::vector<PlacedLine> placed;
  int widest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PlacedLine line{ToUtf8(lines[i].data(), lines[i].size()), 0, 0, 0, InkBox{}};
    line.width = Advance(*font, line.utf8, &line.ink);
    widest = std::max(widest, line.width);
    line.top = Place(std::int64_t{rect->top} + static_cast<std::int64_t>(i) * font->line_height);
    placed.push_back(std::move(line));
  }
  const int total_height = static_cast<int>(lines.size()) * font->line_height;
  if ((format & DT_CALCRECT) != 0) {
    rect->right = Place(std::int64_t{rect->left} + widest);
    rect->bottom = Place(std::int64_t{rect->top} + total_height);
    return total_height;
  }
  const std::int64_t box_width = std::int64_t{rect->right} - rect->left;
  const std::int64_t box_height = std::int64_t{rect->bottom} - rect->top;
  std::int64_t shift = 0;
  // Vertical alignment applies only to DT_SINGLELINE; multi-line text always starts at the top.
  // Box height 30 and line height 16 give a shift of 7 for DT_VCENTER and 14 for DT_BOTTOM; a box
  // smaller than the line gives a negative shift.
  if ((format & DT_SINGLELINE) != 0) {
    if ((format & DT_VCENTER) != 0) {
      shift = (box_height - font->line_height) / 2;
    } else if ((format & DT_BOTTOM) != 0) {
      shift = box_height - font->line_height;
    }
  }
  for (PlacedLine& line : placed) {
    line.top = Place(line.top + shift);
    // Example: left 0, right 100, width 40 gives x 30 for DT_CENTER.
    if ((format & DT_CENTER) != 0) {
      line.x = Place(rect->left + (box_width - line.width) / 2);
    } else if ((format & DT_RIGHT) != 0) {
      line.x = Place(std::int64_t{rect->right} - line.width);
    } else {
      line.x = Place(rect->left);
    }
  }
  // Without DT_NOCLIP glyphs and background are clipped to rect. A DC without a surface draws
  // nothing, yet the height is still returned.
  if (dc->surface) Render(*dc->surface, *font, placed, (format & DT_NOCLIP) != 0 ? nullptr : rect, *dc);
  // The result is the shift plus all lines' height, held between 0 and kFarAway.
  return static_cast<int>(std::clamp<std::int64_t>(shift + total_height, 0, kFarAway));
}

// With TA_UPDATECP the given x and y are replaced by the DC's current position, and afterwards x
// advances by the width only for left alignment. The count must be given; there is no
// null-terminated form.
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  if (text == nullptr || count < 0) return FALSE;
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr || !dc->font) return FALSE;
  std::shared_ptr<ResolvedFont> font = ResolveFontLocked(*dc->font);
  if (!font) return FALSE;
  const bool update_position = (dc->text_align & TA_UPDATECP) != 0;
  if (update_position) {
    x = dc->position.x;
    y = dc->position.y;
  }
  PlacedLine line{ToUtf8(text, static_cast<std::size_t>(count)), Place(x), Place(y), 0, InkBox{}};
  line.width = Advance(*font, line.utf8, &line.ink);
  // TA_CENTER masks the horizontal bits and TA_BASELINE the vertical ones; left and top are the
  // zero values and keep the start position.
  const UINT horizontal = dc->text_align & TA_CENTER;
  if (horizontal == TA_CENTER) {
    // x 100 with width 41 gives 100 - 20 = 80.
    line.x = Place(std::int64_t{x} - line.width / 2);
  } else if (horizontal == TA_RIGHT) {
    line.x = Place(std::int64_t{x} - line.width);
  }
  const UINT vertical = dc->text_align & TA_BASELINE;
  if (vertical == TA_BASELINE) {
    line.top = Place(std::int64_t{y} - font->ascent);
  } else if (vertical == TA_BOTTOM) {
    line.top = Place(std::int64_t{y} - font->line_height);
  }
  if (update_position && horizontal == TA_LEFT) dc->position.x = Place(std::int64_t{x} + line.width);
  // Only the image edges clip this text.
  if (dc->surface) Render(*dc->surface, *font, {line}, nullptr, *dc);
  return TRUE;
}

// cy is the line height whatever the text, even when it is empty.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
  if (text == nullptr || size == nullptr || count < 0) return FALSE;
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr || !dc->font) return FALSE;
  std::shared_ptr<ResolvedFont> font = ResolveFontLocked(*dc->font);
  if (!font) return FALSE;
  size->cx = Advance(*font, ToUtf8(text, static_cast<std::size_t>(count)));
  size->cy = font->line_height;
  return TRUE;
}

// The structure is zeroed first; descent is derived so that ascent plus descent equals height.
// Average width is the advance of "x", maximum that of "W", and the weight is the requested
// lfWeight as stored, unclamped.
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) {
  if (metrics == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr || !dc->font) return FALSE;
  std::shared_ptr<ResolvedFont> font = ResolveFontLocked(*dc->font);
  if (!font) return FALSE;
  *metrics = TEXTMETRICW{};
  metrics->tmHeight = font->line_height;
  metrics->tmAscent = font->ascent;
  metrics->tmDescent = font->line_height - font->ascent;
  metrics->tmAveCharWidth = Advance(*font, "x");
  metrics->tmMaxCharWidth = Advance(*font, "W");
  metrics->tmWeight = dc->font->logfont.lfWeight;
  return TRUE;
}

// Drops every font object's and every DC font's reference and failure flag, then empties the
// cache, so the next use re-resolves from fontconfig. A face is freed once its last shared
// reference goes; all of this runs under GdiLock.
void ReleaseFontCaches() {
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiTable().ForEach([](std::uint64_t, const GdiObject& object) {
    if (object.font) {
      object.font->resolved.reset();
      object.font->resolve_failed = false;
    }
    if (object.dc && object.dc->font) {
      object.dc->font->resolved.reset();
      object.dc->font->resolve_failed = false;
    }
  });
  FaceCache().clear();
}

// Reports the family fontconfig matched, which may differ from the requested face name.
BOOL GetFontFamily(HFONT handle, std::string* family) {
  if (family == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* object = FindObjectLocked(ToValue(handle), Tag::kFont);
  if (object == nullptr) return FALSE;
  std::shared_ptr<ResolvedFont> font = ResolveFontLocked(*object->font);
  if (!font) return FALSE;
  *family = font->family;
  return TRUE;
}

// Each wchar_t up to the terminator is looked up as a code point in the face's coverage. Empty
// text returns TRUE; a face without a charset returns FALSE.
BOOL FontCoversText(HFONT handle, LPCWSTR text) {
  if (text == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* object = FindObjectLocked(ToValue(handle), Tag::kFont);
  if (object == nullptr) return FALSE;
  std::shared_ptr<ResolvedFont> font = ResolveFontLocked(*object->font);
  if (!font || font->charset == nullptr) return FALSE;
  for (const wchar_t* c = text; *c != 0; ++c) {
    if (!FcCharSetHasChar(font->charset, static_cast<FcChar32>(*c))) return FALSE;
  }
  return TRUE;
}

}  // namespace winplat
