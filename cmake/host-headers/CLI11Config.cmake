# CLI11Config.cmake - CLI11's headers for a cross build (see stage-headers.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/stage-headers.cmake)
eml_stage_headers(CLI11::CLI11 CLI)
