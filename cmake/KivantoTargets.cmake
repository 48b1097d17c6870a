# Helpers that keep one library per source folder and one test program per test folder.
# Sources are picked up by glob so that adding a file needs no edit here.

set(KIVANTO_SHARED_DATA "${PROJECT_SOURCE_DIR}/../shared/data" CACHE PATH
    "Public sample data used by the tests")

add_library(kivanto_warnings INTERFACE)
target_compile_options(kivanto_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wimplicit-fallthrough)
if(KIVANTO_WERROR)
  target_compile_options(kivanto_warnings INTERFACE -Werror)
endif()
if(KIVANTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KIVANTO_FUZZ)
  # Coverage instrumentation for every library; the fuzz targets add the libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kivanto_library(<name> DEPS <targets...>): a static library from every .cpp in this folder.
function(kivanto_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE kivanto_warnings)
endfunction()

# kivanto_test(<name> DEPS <targets...>): one GoogleTest program from every .cpp in this folder.
function(kivanto_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kivanto_test_support GTest::gmock GTest::gtest_main
                        kivanto_warnings)
  gtest_discover_tests(${name} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       DISCOVERY_TIMEOUT 60)
endfunction()
