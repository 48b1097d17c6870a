include("${CMAKE_CURRENT_LIST_DIR}/StandIn.cmake")
kivanto_stand_in(Qt6 Qt6::Widgets Qt6::Concurrent Qt6::Test)
# windeployqt, as Qt's CMake package names it; the stand-in never runs.
if(NOT TARGET Qt6::windeployqt)
  add_executable(Qt6::windeployqt IMPORTED)
  set_target_properties(Qt6::windeployqt PROPERTIES IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/windeployqt-stand-in")
endif()
