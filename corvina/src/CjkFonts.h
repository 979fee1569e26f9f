// The style sheets name the font families "黑体" and "宋体", which Linux
// systems do not carry under those names.
#pragma once

// Maps both families to an installed CJK font (WenQuanYi Zen Hei, else the
// first installed family that can write simplified Chinese), so that Chinese
// text renders whatever the style sheets name. GUI thread, after the
// application object exists; repeated calls are harmless.
void InstallCjkFontSubstitutions();
