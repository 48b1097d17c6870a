include("${CMAKE_CURRENT_LIST_DIR}/StandIn.cmake")
kivanto_stand_in(nlohmann_json nlohmann_json::nlohmann_json)
# The library is headers only and the same on every platform: a folder holding only its headers
# may stand for it, so that the test programs can be built.
if(KIVANTO_STAND_IN_JSON_INCLUDE)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${KIVANTO_STAND_IN_JSON_INCLUDE}")
endif()
