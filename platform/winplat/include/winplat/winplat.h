// The window and drawing layer: the one header a host or the candlestick view
// includes. After `using namespace winplat;` code reads with the platform's
// names (HWND, PostMessageW, WM_PAINT, CDC, ...).
#pragma once

#include "winplat/Win32.h"
#include "winplat/GdiPlus.h"
#include "winplat/Afx.h"
#include "winplat/Host.h"
