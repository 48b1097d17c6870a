include("${CMAKE_CURRENT_LIST_DIR}/StandIn.cmake")
kivanto_stand_in(benchmark benchmark::benchmark benchmark::benchmark_main)
