# shellcheck shell=bash
# Sourced by the scripts: the numbers they take from their arguments and
# their environment, read as strictly as the tools read theirs. A refused
# value gets one line on standard error that names it, and the check fails;
# the script then prints its usage line and exits with 2, before it sets up,
# builds or starts anything.

# The value as it may stand inside one line: control characters as '?', cut
# at 64 bytes.
shown_value() {
  local text="$1"
  if [ "${#text}" -gt 64 ]; then text="${text:0:64}..."; fi
  printf '%s' "$text" | LC_ALL=C tr '\000-\037\177' '?'
}

# check_whole SCRIPT NAME VALUE MIN MAX: VALUE is a whole number in decimal
# digits (an optional leading '-') from MIN to MAX.
check_whole() {
  local script="$1" name="$2" value="$3" min="$4" max="$5"
  if [[ "$value" =~ ^-?[0-9]{1,19}$ ]]; then
    local digits="${value#-}" number
    # 10#: leading zeros are decimal; 19 digits beyond 2^63 wrap to a
    # negative number, below every MIN used here.
    number=$((10#$digits))
    if [ "$digits" != "$value" ]; then number=$((-number)); fi
    if ((number >= min && number <= max)); then return 0; fi
  fi
  printf '%s: %s wants a whole number from %s to %s, not "%s"\n' "$script" "$name" "$min" "$max" \
    "$(shown_value "$value")" >&2
  return 1
}

# check_decimal SCRIPT NAME VALUE MIN MAX [above]: VALUE is a decimal number
# (digits with at most one point, an optional leading '-') from MIN to MAX;
# with "above", VALUE lies above MIN (MIN itself refused).
check_decimal() {
  local script="$1" name="$2" value="$3" min="$4" max="$5" above="${6:-}"
  if [[ "$value" =~ ^-?([0-9]{1,20}(\.[0-9]{0,20})?|\.[0-9]{1,20})$ ]] &&
    awk -v value="$value" -v min="$min" -v max="$max" -v above="$above" \
      'BEGIN { exit !((above == "above" ? value + 0 > min : value + 0 >= min) && value + 0 <= max) }'; then
    return 0
  fi
  if [ "$above" = above ]; then
    printf '%s: %s wants a number above %s, at most %s, not "%s"\n' "$script" "$name" "$min" "$max" \
      "$(shown_value "$value")" >&2
  else
    printf '%s: %s wants a number from %s to %s, not "%s"\n' "$script" "$name" "$min" "$max" \
      "$(shown_value "$value")" >&2
  fi
  return 1
}
