// Test programs that draw text release fontconfig's and Cairo's static data
// at exit, after the layer has let go of its faces, so that the leak checker
// reports only real leaks.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "winplat/winplat.h"

namespace winplat_test {

class FontRelease : public ::testing::Environment {
 public:
  void TearDown() override {
    winplat::ReleaseFontCaches();
    cairo_debug_reset_static_data();
    FcFini();
  }
};

// Include in exactly one file of a test program.
inline ::testing::Environment* const kFontRelease = ::testing::AddGlobalTestEnvironment(new FontRelease);

}  // namespace winplat_test
