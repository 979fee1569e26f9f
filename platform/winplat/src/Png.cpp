// PNG files of window images through Cairo.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "Internal.h"

namespace winplat {

// Both dimensions must be positive and the pixel vector must hold at least width*height entries;
// for example, width 3 and height 2 need 6 pixels, and any beyond that are ignored. Each pixel is
// one uint32_t row-major, copied as-is into a Cairo RGB24 surface, whose top byte Cairo ignores.
BOOL SaveImagePng(const RgbImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Cairo requires a flush before writing the surface memory directly and mark_dirty afterwards;
  // rows are copied one at a time because the surface stride may exceed width*4 bytes.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(data + static_cast<std::size_t>(y) * stride,
                image.pixels.data() + static_cast<std::size_t>(y) * image.width,
                static_cast<std::size_t>(image.width) * sizeof(std::uint32_t));
  }
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  // Every write failure is reported as ERROR_ACCESS_DENIED, whatever Cairo's status says.
  if (status != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL SaveWindowPng(HWND hwnd, const std::string& path) {
  RgbImage image;
  // If CopyWindowPixels fails, FALSE is returned and the last error is left as that call set it.
  if (!CopyWindowPixels(hwnd, &image)) return FALSE;
  return SaveImagePng(image, path);
}

// Accepts only PNGs that Cairo decodes to RGB24 or ARGB32, and writes out only after that check
// passes. The result is 0x00RRGGBB per pixel with alpha dropped.
BOOL LoadImagePng(const std::string& path, RgbImage* out) {
  if (out == nullptr) return FALSE;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)) {
    cairo_surface_destroy(surface);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  out->width = width;
  out->height = height;
  out->pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = row[x];
      const std::uint32_t alpha = pixel >> 24;
      // Fully opaque and fully transparent pixels keep their stored channels. Other pixels are
      // un-premultiplied with rounding; for example, alpha 0x80 and a stored channel 0x40 give
      // (0x40*0xFF + 0x40) / 0x80 = 0x80, and min() caps results at 0xFF.
      if (format == CAIRO_FORMAT_ARGB32 && alpha != 0 && alpha != 0xFF) {
        // Cairo keeps colours premultiplied by alpha.
        std::uint32_t plain = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          plain |= std::min<std::uint32_t>(0xFF, (((pixel >> shift) & 0xFF) * 0xFF + alpha / 2) / alpha)
                   << shift;
        }
        pixel = plain;
      }
      // The mask removes the alpha byte, so alpha is always 0 in the output.
      out->pixels[static_cast<std::size_t>(y) * width + x] = pixel & 0x00FFFFFF;
    }
  }
  cairo_surface_destroy(surface);
  return TRUE;
}

}  // namespace winplat
