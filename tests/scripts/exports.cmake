# exports.cmake - the plug-in's dynamic symbol table holds the two entry
# functions and nothing else. Run by CTest with -DLIBRARY and -DNM.
cmake_minimum_required(VERSION 3.20)

# A Windows DLL has no ELF dynamic symbol table: its export table is read
# by tests/windows/dll_tables.cmake instead.
if(TARGET_SYSTEM STREQUAL "Windows")
  message(STATUS "SKIPPED: the DLL's exports are checked by windows.dll_tables")
  return()
endif()

foreach(var LIBRARY NM)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(expected emlGetContainerReaderInterface emlGetContainerReaderInterfaceEx)
set(found "")
set(unexpected "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  # "address type name[@version]"; the name is the last field.
  string(REGEX REPLACE "^.*[ \t]" "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  if(name IN_LIST expected)
    list(APPEND found ${name})
  else()
    list(APPEND unexpected "${line}")
  endif()
endforeach()

if(unexpected)
  list(JOIN unexpected "\n  " text)
  message(FATAL_ERROR "symbols exported beyond the two entry functions:\n  ${text}")
endif()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST found)
    message(FATAL_ERROR "entry function not exported: ${name}")
  endif()
endforeach()
message(STATUS "exports: exactly ${expected}")
