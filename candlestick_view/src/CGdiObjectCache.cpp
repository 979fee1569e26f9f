#include "CGdiObjectCache.h"

#include <string>

using namespace winplat;

namespace {

// The face name in a key: UTF-8, so every face keeps its own key.
std::string FaceKey(const std::wstring& face) {
  std::string out;
  for (wchar_t c : face) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Every key names its kind first ("pen_", "font_", "brush_"), then every
// parameter in decimal with a separator, so no two requests share a key
// unless all their parameters are equal.
constexpr int kPenStyle = PS_SOLID;

}  // namespace

CGdiObjectCache::~CGdiObjectCache() {
  for (auto& entry : m_objects) {
    entry.second->DeleteObject();
    entry.second.reset();
  }
  m_objects.clear();
}

CPen* CGdiObjectCache::GetPen(int width, COLORREF color) {
  const std::string key =
      "pen_" + std::to_string(width) + "_" + std::to_string(color) + "_" + std::to_string(kPenStyle);
  auto found = m_objects.find(key);
  if (found != m_objects.end()) return static_cast<CPen*>(found->second.get());
  auto pen = std::make_unique<CPen>(kPenStyle, width, color);
  CPen* result = pen.get();
  m_objects.emplace(key, std::move(pen));
  return result;
}

CFont* CGdiObjectCache::GetFont(int height, int weight, BYTE charset, const std::wstring& face) {
  // The thirteen integers of CreateFontW in their order, then the face.
  const int parameters[13] = {height, 0, 0, 0, weight, 0, 0, 0, charset, 0, 0, 0, 0};
  std::string key = "font";
  for (int p : parameters) key += "_" + std::to_string(p);
  key += "_" + FaceKey(face);
  auto found = m_objects.find(key);
  if (found != m_objects.end()) return static_cast<CFont*>(found->second.get());
  auto font = std::make_unique<CFont>();
  font->Attach(::winplat::CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, charset, 0, 0, 0, 0, face.c_str()));
  CFont* result = font.get();
  m_objects.emplace(key, std::move(font));
  return result;
}

CBrush* CGdiObjectCache::GetBrush(COLORREF color) {
  const std::string key = "brush_" + std::to_string(color);
  auto found = m_objects.find(key);
  if (found != m_objects.end()) return static_cast<CBrush*>(found->second.get());
  auto brush = std::make_unique<CBrush>();
  brush->Attach(::winplat::CreateSolidBrush(color));
  CBrush* result = brush.get();
  m_objects.emplace(key, std::move(brush));
  return result;
}
