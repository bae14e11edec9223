# html_entities.cmake - the committed table of HTML named character
# references (src/render/html_entities.inc) is exactly what
# scripts/gen_html_entities.py writes from Python's html.entities: not
# edited by hand, not stale. Run by CTest with -DSOURCE_DIR.
cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not given")
endif()
find_program(PYTHON3 NAMES python3)
if(NOT PYTHON3)
  message("SKIPPED: no python3 to run the generator")
  return()
endif()

set(generated_file "${CMAKE_CURRENT_BINARY_DIR}/html_entities.generated.inc")
execute_process(COMMAND ${PYTHON3} ${SOURCE_DIR}/scripts/gen_html_entities.py ${generated_file}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "scripts/gen_html_entities.py failed: ${errors}")
endif()
file(READ ${generated_file} generated)
file(READ ${SOURCE_DIR}/src/render/html_entities.inc committed)
file(REMOVE ${generated_file})
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "src/render/html_entities.inc is not what scripts/gen_html_entities.py writes: run it again")
endif()
message("the table matches its generator")
