# Every dependency comes from a Debian package installed by tools/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# zlib streams the transport's gzip; GTFS archives are inflated whole by libdeflate.
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(Threads REQUIRED)
if(KIVANTO_GUI)
  # The setup window: Qt 6 Widgets and Concurrent (its background tasks), and QTest for driving it
  # in the tests (only when they are built).
  set(kivanto_qt_components Widgets Concurrent)
  if(KIVANTO_TESTS)
    list(APPEND kivanto_qt_components Test)
  endif()
  find_package(Qt6 6.2 REQUIRED COMPONENTS ${kivanto_qt_components})
endif()
if(KIVANTO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KIVANTO_BENCH)
  find_package(benchmark REQUIRED)
  # ISA-L only takes part in the GTFS benchmark's comparison of inflaters, when it is installed.
  pkg_check_modules(ISAL IMPORTED_TARGET libisal)
endif()
# The Tokyo Metro PDF reader: qpdf judges a file's structure strictly, poppler extracts its text.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
