# nlohmann_jsonConfig.cmake - the JSON headers for a cross build (see stage-headers.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/stage-headers.cmake)
eml_stage_headers(nlohmann_json::nlohmann_json nlohmann)
