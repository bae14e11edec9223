# dll_tables.cmake - the Windows DLL's export and import tables, read with
# the cross objdump (-DLIBRARY=emlreader.dll -DOBJDUMP=...):
#   - exactly the two entry functions are exported, by their plain names;
#   - only KERNEL32 and the C runtime DLL are imported (libgcc, libstdc++
#     and winpthread are linked in statically);
#   - KERNEL32 supplies DisableThreadLibraryCalls, which DllMain calls.
foreach(var LIBRARY OBJDUMP)
  if(NOT ${var})
    message(FATAL_ERROR "dll_tables: ${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed (${result}): ${errors}")
endif()

set(failures "")

# ---- Exports -------------------------------------------------------------
# Every entry of the address table, named or not, and the name table.
string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(\t[^\n]*\n)*" address_table "${dump}")
# (Each match keeps its brackets balanced: CMake lists do not split inside [].)
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] \\+base" address_entries "${address_table}")
list(LENGTH address_entries address_count)
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t[^\n]*\n)*" name_table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" name_entries "${name_table}")
set(exports "")
foreach(entry IN LISTS name_entries)
  string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
set(expected emlGetContainerReaderInterface emlGetContainerReaderInterfaceEx)
if(NOT exports STREQUAL expected)
  string(APPEND failures "exported names are '${exports}', expected '${expected}'\n")
endif()
if(NOT address_count EQUAL 2)
  string(APPEND failures "the export address table has ${address_count} entries, expected 2\n")
endif()

# ---- Imports -------------------------------------------------------------
string(REGEX MATCHALL "DLL Name: [^\n]+" dll_lines "${dump}")
set(imports "")
foreach(line IN LISTS dll_lines)
  string(SUBSTRING "${line}" 10 -1 dll)
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  list(APPEND imports "${dll}")
  # msvcrt.dll, or the universal C runtime's set if the toolchain uses it.
  if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    string(APPEND failures "imports ${dll}: only KERNEL32 and the C runtime may be imported\n")
  endif()
endforeach()
if(NOT imports)
  string(APPEND failures "no import table found in the objdump output\n")
endif()

string(REGEX MATCH "DLL Name: KERNEL32\\.dll\n[^\n]*\n(\t[^\n]*\n)*" kernel32 "${dump}")
if(NOT kernel32 MATCHES "[ \t]DisableThreadLibraryCalls\n")
  string(APPEND failures "DisableThreadLibraryCalls is not imported from KERNEL32.dll\n")
endif()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}imports: ${imports}")
endif()
message(STATUS "${LIBRARY}: exports ${exports}; imports ${imports}")
