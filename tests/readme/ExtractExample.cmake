# Writes the README's fenced code block whose first line names NAME to OUT.
#   cmake -DREADME=<README.md> -DNAME=<file name> -DOUT=<file> -P ExtractExample.cmake
# The block opens with "```c" or "```cpp" and a first comment line that begins
# with the file name ("/* NAME: ..." or "// NAME: ..."), and ends with "```".
foreach(_var README NAME OUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "ExtractExample.cmake: ${_var} is not set")
  endif()
endforeach()
file(READ "${README}" _text)
string(REPLACE "." "\\." _name "${NAME}")
string(REGEX MATCH "\n```(c|cpp)\n(/\\*|//) ${_name}:" _opening "${_text}")
if(NOT _opening)
  message(FATAL_ERROR "${README} has no ```c or ```cpp block whose first line begins with "
                      "\"/* ${NAME}:\" or \"// ${NAME}:\"")
endif()
# The code runs from the line after the opening fence up to and including the
# newline before the closing fence.
string(FIND "${_text}" "${_opening}" _at)
string(FIND "${_opening}" "\n" _lead REVERSE)
math(EXPR _code_start "${_at} + ${_lead} + 1")
string(SUBSTRING "${_text}" ${_code_start} -1 _rest)
string(FIND "${_rest}" "\n```" _end)
if(_end LESS 0)
  message(FATAL_ERROR "${README}: the block of ${NAME} has no closing fence")
endif()
math(EXPR _code_length "${_end} + 1")
string(SUBSTRING "${_rest}" 0 ${_code_length} _code)
file(WRITE "${OUT}" "${_code}")
