# Sourced by the demo scripts. has_window_manager is true when a window
# manager runs on $DISPLAY: it names a window of its own in the root window's
# _NET_SUPPORTING_WM_CHECK, and that window names itself (a manager that has
# ended leaves no such window behind).
has_window_manager() {
  local id
  id="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p')"
  [ -n "$id" ] && xprop -id "$id" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -qF "window id # $id"
}
