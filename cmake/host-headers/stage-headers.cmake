# stage-headers.cmake - header-only packages of the build machine for a
# cross build. Their own configs put all of /usr/include on the include
# path, where the host's C library headers clash with the target's; here a
# directory in the build tree links to the package's headers alone, and an
# imported target carries that directory.
#   eml_stage_headers(TARGET DIRECTORY...)  e.g. (CLI11::CLI11 CLI)
function(eml_stage_headers target)
  if(TARGET ${target})
    return()
  endif()
  set(staged ${CMAKE_BINARY_DIR}/host-headers)
  foreach(directory ${ARGN})
    if(NOT EXISTS /usr/include/${directory})
      message(FATAL_ERROR "/usr/include/${directory} not found: install the package that provides ${target}")
    endif()
    if(NOT EXISTS ${staged}/${directory})
      file(MAKE_DIRECTORY ${staged})
      file(CREATE_LINK /usr/include/${directory} ${staged}/${directory} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endfunction()
