include("${CMAKE_CURRENT_LIST_DIR}/StandIn.cmake")
kivanto_stand_in(CLI11 CLI11::CLI11)
