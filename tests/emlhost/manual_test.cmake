# The manual: docs/emlhost.1 renders with man -l without a warning, and
# every option of every --help of emlhost is found in the rendered page, in
# the README's manual and in both completion scripts; the completions load
# in bash and in zsh and complete a subcommand and an option.
# Arguments: -DEMLHOST=<binary> -DSOURCE_DIR=<source tree>.
cmake_minimum_required(VERSION 3.20)

function(run_checked out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
  set(RUN_ERR "${err}" PARENT_SCOPE)
endfunction()

foreach(tool man groff bash zsh)
  find_program(${tool}_PROGRAM ${tool})
  if(NOT ${tool}_PROGRAM)
    message(FATAL_ERROR "${tool} is missing: scripts/install-deps.sh native installs it")
  endif()
endforeach()

set(page ${SOURCE_DIR}/docs/emlhost.1)
set(bash_script ${SOURCE_DIR}/tools/emlhost/completions/emlhost.bash)
set(zsh_folder ${SOURCE_DIR}/tools/emlhost/completions)

# Every option named at the start of an option line of a --help.
set(options "")
foreach(command "" list text extract meta batch)
  run_checked(help ${EMLHOST} ${command} --help)
  string(REPLACE "\n" ";" lines "${help}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  (-[^ ]+)")
      string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
      list(APPEND options ${names})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 30)
  message(FATAL_ERROR "only ${count} options found in the help texts: ${options}")
endif()

run_checked(unused ${groff_PROGRAM} -man -ww -z ${page})
if(NOT RUN_ERR STREQUAL "")
  message(FATAL_ERROR "groff warns about ${page}:\n${RUN_ERR}")
endif()
run_checked(rendered ${CMAKE_COMMAND} -E env MANWIDTH=120 LC_ALL=C.UTF-8 ${man_PROGRAM} -l -P cat ${page})
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" rendered "${rendered}")
if(NOT rendered MATCHES "EMLHOST\\(1\\)" OR NOT rendered MATCHES "EXIT STATUS")
  message(FATAL_ERROR "man -l did not render ${page}:\n${rendered}")
endif()

file(READ ${SOURCE_DIR}/README.md readme)
file(READ ${bash_script} bash_text)
file(READ ${zsh_folder}/_emlhost zsh_text)
set(missing "")
foreach(option IN LISTS options)
  foreach(where rendered readme bash_text zsh_text)
    string(FIND "${${where}}" "${option}" at)
    if(at EQUAL -1)
      list(APPEND missing "${option} (${where})")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "options of the help texts missing from the manual page, the README or a completion: ${missing}")
endif()

# The shells get their commands as files: a list argument of CMake would
# split a command line at its semicolons.
get_filename_component(scratch ${EMLHOST} DIRECTORY)
set(scratch ${scratch}/manual-test)
file(MAKE_DIRECTORY ${scratch})

# bash: with the bash-completion package when it is there, as people have it.
set(bash_setup "")
if(EXISTS /usr/share/bash-completion/bash_completion)
  set(bash_setup "source /usr/share/bash-completion/bash_completion")
endif()
file(WRITE ${scratch}/complete.bash "${bash_setup}
source ${bash_script}
complete -p emlhost >/dev/null || exit 1
complete_words() {
    COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=\${#COMP_LINE}
    _emlhost; echo \"[\${COMPREPLY[*]}]\"
}
complete_words emlhost ext
complete_words emlhost batch in --skip
")
run_checked(bash_out ${bash_PROGRAM} --norc --noprofile ${scratch}/complete.bash)
if(NOT bash_out STREQUAL "[extract]\n[--skip-existing]\n")
  message(FATAL_ERROR "bash completion gave:\n${bash_out}${RUN_ERR}")
endif()

file(WRITE ${scratch}/load.zsh "fpath=(${zsh_folder} \$fpath)
autoload -Uz compinit
compinit -u -D
(( \${+_comps[emlhost]} )) && autoload -Uz +X _emlhost && print loaded
")
run_checked(zsh_out ${zsh_PROGRAM} -f ${scratch}/load.zsh)
if(NOT zsh_out STREQUAL "loaded\n")
  message(FATAL_ERROR "zsh did not load _emlhost:\n${zsh_out}${RUN_ERR}")
endif()
file(REMOVE_RECURSE ${scratch})
message(STATUS "manual: ${count} options found in the manual page, the README and both completions")
