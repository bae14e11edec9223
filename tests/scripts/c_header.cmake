# c_header.cmake - the public header compiles as strict C99 with every
# warning an error, and its layout checks hold; where the compiler can
# build for a 32-bit target (-m32), the same file is compiled for it too,
# checking the layout the field's 32-bit hosts see. Run by CTest with
# -DC_COMPILER and -DSOURCE_DIR.
cmake_minimum_required(VERSION 3.20)

foreach(var C_COMPILER SOURCE_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(source ${SOURCE_DIR}/tests/scripts/header_check.c)
set(flags -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I${SOURCE_DIR}/include)

execute_process(COMMAND ${C_COMPILER} ${flags} ${source}
  OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "emlreader.h does not compile as C99:\n${out}${errors}")
endif()
message(STATUS "c_header: C99 native build clean")

# A 32-bit build needs the compiler's multilib support; without it the
# 32-bit half is reported as skipped, not failed.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/m32_probe.c "#include <stddef.h>\n#include <stdint.h>\nint probe;\n")
execute_process(COMMAND ${C_COMPILER} -m32 -fsyntax-only ${CMAKE_CURRENT_BINARY_DIR}/m32_probe.c
  RESULT_VARIABLE probe OUTPUT_QUIET ERROR_QUIET)
file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/m32_probe.c)
if(NOT probe EQUAL 0)
  message(STATUS "c_header: no 32-bit target support in ${C_COMPILER}; 32-bit layout not checked")
  return()
endif()
execute_process(COMMAND ${C_COMPILER} -m32 ${flags} ${source}
  OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "emlreader.h fails as 32-bit C99:\n${out}${errors}")
endif()
message(STATUS "c_header: C99 32-bit build clean, 32-bit layout checked")
