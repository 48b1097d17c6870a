include("${CMAKE_CURRENT_LIST_DIR}/StandIn.cmake")
kivanto_stand_in(GTest GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
