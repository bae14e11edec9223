# Installs the build tree into a scratch prefix, checks that emlhost's
# manual page and completions are there, runs the installed emlhost
# without --plugin (it must find the installed plug-in), checks the
# pkg-config file, then builds the embedding example with find_package and
# runs it on the sample.
cmake_minimum_required(VERSION 3.20)

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(RUN_OUT "${out}" PARENT_SCOPE)
  set(RUN_ERR "${err}" PARENT_SCOPE)
endfunction()

function(expect_in text part what)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no '${part}' in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(required bin/emlhost include/emlreader.h share/man/man1/emlhost.1
    share/bash-completion/completions/emlhost share/zsh/site-functions/_emlhost)
  if(NOT EXISTS ${prefix}/${required})
    message(FATAL_ERROR "not installed: ${required}")
  endif()
endforeach()
file(GLOB_RECURSE plugin ${prefix}/lib*/libemlreader.so)
list(FILTER plugin EXCLUDE REGEX "/emlreader\\.libs/")  # the Python module's copy
file(GLOB_RECURSE pc_file ${prefix}/*/emlreader.pc)
file(GLOB_RECURSE config ${prefix}/*/emlreaderConfig.cmake)
if(NOT plugin OR NOT pc_file OR NOT config)
  message(FATAL_ERROR "missing plug-in (${plugin}), pkg-config file (${pc_file}) or package config (${config})")
endif()

# The installed emlhost, with no hint where the plug-in is.
run_checked(${CMAKE_COMMAND} -E env --unset=EMLREADER_PLUGIN ${prefix}/bin/emlhost --verbose list ${SAMPLE})
expect_in("${RUN_OUT}" "notes.txt" "installed emlhost list")
expect_in("${RUN_ERR}" "plug-in ${prefix}/" "installed emlhost uses the installed plug-in")

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  run_checked(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --variable=plugin emlreader)
  string(STRIP "${RUN_OUT}" pc_plugin)
  get_filename_component(pc_plugin ${pc_plugin} REALPATH)
  get_filename_component(real_plugin ${plugin} REALPATH)
  if(NOT pc_plugin STREQUAL real_plugin)
    message(FATAL_ERROR "pkg-config plugin variable ${pc_plugin} is not ${real_plugin}")
  endif()
endif()

# The embedding example, built against the installed package with the
# build's toolchain; flags go in through the environment so that the
# toolchain's own (-m32) are kept.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run_checked(${CMAKE_COMMAND} -E env "CFLAGS=-Wall -Wextra -Werror ${flags}" "LDFLAGS=${flags}"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/embed -B ${SCRATCH}/embed
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} ${toolchain})
run_checked(${CMAKE_COMMAND} --build ${SCRATCH}/embed)
run_checked(${SCRATCH}/embed/embed_host ${SAMPLE})
expect_in("${RUN_OUT}" "item 2: kind 1, size 702, name data.bin" "embed_host items")
expect_in("${RUN_OUT}" "Hello Ben," "embed_host text")
file(REMOVE_RECURSE ${SCRATCH})
