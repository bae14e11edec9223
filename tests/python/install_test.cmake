# Installs the build into SCRATCH and imports the module from there, with
# no EMLREADER_PLUGIN: it must load the plug-in installed beside it.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
if(IS_ABSOLUTE "${PLATLIB}")
  message(STATUS "SKIPPED: the platlib ${PLATLIB} is not below the prefix")
  return()
endif()
set(site ${SCRATCH}/${PLATLIB})
set(ENV{PYTHONPATH} ${site})
unset(ENV{EMLREADER_PLUGIN})
execute_process(COMMAND ${PYTHON} -c
  "import emlreader, sys; print(emlreader.__file__); print(emlreader.plugin_path()); print(len(emlreader.open(sys.argv[1]).items))"
  ${SAMPLE}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed module failed: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
list(GET lines 0 module)
list(GET lines 1 plugin)
list(GET lines 2 items)
if(NOT module MATCHES "^${site}/emlreader\\." OR NOT plugin MATCHES "^${site}/emlreader.libs/" OR NOT items EQUAL 3)
  message(FATAL_ERROR "the installed module is ${module}, loads ${plugin} and lists ${items} items")
endif()
