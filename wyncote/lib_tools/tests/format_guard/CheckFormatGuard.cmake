# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... -DFLAGS=<comma-separated> -P CheckFormatGuard.cmake
# Compiles the log sites with the project's warning flags: the literal format
# must compile, the text used as a format must be refused for its format.
string(REPLACE "," ";" _flags "${FLAGS}")
execute_process(COMMAND "${COMPILER}" -std=c++17 -fsyntax-only ${_flags} "-I${INCLUDE}" "${SOURCE}"
                RESULT_VARIABLE _literal ERROR_VARIABLE _literal_errors)
if(NOT _literal EQUAL 0)
  message(FATAL_ERROR "a literal format was refused:\n${_literal_errors}")
endif()
execute_process(COMMAND "${COMPILER}" -std=c++17 -fsyntax-only ${_flags} -DTEXT_AS_FORMAT "-I${INCLUDE}" "${SOURCE}"
                RESULT_VARIABLE _text ERROR_VARIABLE _text_errors)
if(_text EQUAL 0 OR NOT _text_errors MATCHES "format")
  message(FATAL_ERROR "a text used as a format was accepted:\n${_text_errors}")
endif()
