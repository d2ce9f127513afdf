# nlohmann/json for the Windows cross-build: the same headers as on Linux, seen through the
# folder that the toolchain file prepares, so that /usr/include stays out of the search path.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TAMBERLODE_HOST_HEADERS}")
endif()
