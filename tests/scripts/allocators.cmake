# allocators.cmake - the plug-in's own object files import no allocator:
# every block it uses comes from the host's memory interface. Reading the
# objects (not the linked library) keeps the check true on targets whose C
# runtime start-up code imports an allocator itself. Run by CTest with
# -DOBJECTS (|-separated), -DNM and, where C names carry one, -DSYMBOL_PREFIX.
cmake_minimum_required(VERSION 3.20)

foreach(var OBJECTS NM)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

# C allocation functions, the C++ operators new and delete in every form
# (_Znw*, _Zna*, _Zdl*, _Zda*), and library functions that hand out
# malloc'ed memory.
set(forbidden_exact
  malloc calloc realloc reallocarray free cfree aligned_alloc posix_memalign memalign valloc pvalloc
  strdup strndup wcsdup asprintf vasprintf getline getdelim open_memstream tempnam
  __cxa_allocate_exception __cxa_allocate_dependent_exception)
set(forbidden_prefix "^(_Znw|_Zna|_Zdl|_Zda)")

string(REPLACE "|" ";" objects "${OBJECTS}")
set(offences "")
set(checked 0)
foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} -u ${object}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} -u failed on ${object}: ${errors}")
  endif()
  math(EXPR checked "${checked} + 1")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.*[ \t]" "" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    # Windows objects name dllimported functions __imp_NAME, and 32-bit
    # Windows prefixes every C name with SYMBOL_PREFIX ("_").
    string(REGEX REPLACE "^__imp_" "" name "${name}")
    if(SYMBOL_PREFIX AND name MATCHES "^${SYMBOL_PREFIX}")
      string(LENGTH "${SYMBOL_PREFIX}" prefix_length)
      string(SUBSTRING "${name}" ${prefix_length} -1 name)
    endif()
    if(name STREQUAL "")
      continue()
    endif()
    if(name IN_LIST forbidden_exact OR name MATCHES "${forbidden_prefix}")
      get_filename_component(file "${object}" NAME)
      list(APPEND offences "${file}: ${name}")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no object files given")
endif()
if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "allocators imported by the plug-in's objects:\n  ${text}")
endif()
message(STATUS "allocators: none imported by ${checked} object files")
