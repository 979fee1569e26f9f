// A window for tests whose procedure records every message it receives
// (on the owner thread) and then hands it to DefWindowProcW.
#pragma once

#include <string>
#include <vector>

#include "winplat/winplat.h"

namespace winplat_test {

using namespace winplat;

struct Received {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

class TestWindow {
 public:
  // class_style: the window class's style (e.g. CS_DBLCLKS).
  explicit TestWindow(int width = 200, int height = 100, UINT class_style = 0, int x = 0, int y = 0)
      : class_name_(L"winplat_test_" + std::to_wstring(class_style)) {
    WNDCLASSW window_class{};
    window_class.style = class_style;
    window_class.lpfnWndProc = &TestWindow::Procedure;
    window_class.lpszClassName = class_name_.c_str();
    RegisterClassW(&window_class);  // fails harmlessly when it exists
    hwnd_ = CreateWindowExW(0, class_name_.c_str(), L"test", WS_OVERLAPPEDWINDOW, x, y, width, height,
                            nullptr, nullptr, nullptr, nullptr);
    SetWindowLongW(hwnd_, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TestWindow() {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  std::vector<Received>& received() { return received_; }

  // Dispatches everything the calling thread's queue holds, WM_PAINT
  // included (DefWindowProcW validates), and returns what this window got.
  std::vector<Received> Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::vector<Received> out;
    out.swap(received_);
    return out;
  }

  // The messages of Pump() other than WM_PAINT.
  std::vector<Received> PumpInput() {
    std::vector<Received> out;
    for (const Received& r : Pump()) {
      if (r.message != WM_PAINT) out.push_back(r);
    }
    return out;
  }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongW(hwnd, GWL_USERDATA));
    if (self != nullptr) self->received_.push_back(Received{message, wparam, lparam});
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::wstring class_name_;
  HWND hwnd_ = nullptr;
  std::vector<Received> received_;
};

}  // namespace winplat_test
