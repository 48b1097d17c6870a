# Builds KivantoUpdater.exe and the other programs for 64-bit Windows with MSYS2's UCRT64
# environment, whose packages provide GCC, Qt 6, curl, ICU, OpenSSL, qpdf, poppler,
# nlohmann-json, CLI11 and GoogleTest (README, "Building on Windows"):
#
#   cmake -S . -B build/windows-release -G Ninja --toolchain cmake/toolchains/msys2-ucrt64.cmake
#
# On Windows the compilers are MSYS2's own (from any shell, MSYS2's or not); elsewhere the
# mingw-w64 cross compilers, with an unpacked UCRT64 tree as the libraries. MSYS2 lives in
# KIVANTO_MSYS2_ROOT (default: the MSYS2_ROOT environment variable, else C:/msys64).

# On Windows the build is a native one (naming the system would make it a cross build, in which
# Qt's CMake package looks for a separate host Qt).
if(NOT CMAKE_HOST_WIN32)
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

if(NOT KIVANTO_MSYS2_ROOT)
  if(DEFINED ENV{MSYS2_ROOT})
    set(KIVANTO_MSYS2_ROOT "$ENV{MSYS2_ROOT}")
  else()
    set(KIVANTO_MSYS2_ROOT "C:/msys64")
  endif()
endif()
file(TO_CMAKE_PATH "${KIVANTO_MSYS2_ROOT}" KIVANTO_MSYS2_ROOT)
set(KIVANTO_MSYS2_ROOT "${KIVANTO_MSYS2_ROOT}" CACHE PATH "The MSYS2 installation")
set(ucrt64 "${KIVANTO_MSYS2_ROOT}/ucrt64")
# The toolchain file is read again for every check project; they need the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIVANTO_MSYS2_ROOT)

if(CMAKE_HOST_WIN32)
  set(CMAKE_C_COMPILER "${ucrt64}/bin/gcc.exe")
  set(CMAKE_CXX_COMPILER "${ucrt64}/bin/g++.exe")
  set(CMAKE_RC_COMPILER "${ucrt64}/bin/windres.exe")
  set(CMAKE_OBJDUMP "${ucrt64}/bin/objdump.exe" CACHE FILEPATH "")
  set(PKG_CONFIG_EXECUTABLE "${ucrt64}/bin/pkgconf.exe" CACHE FILEPATH "")
  set(path_separator ";")
else()
  set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
  set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
  set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
  set(CMAKE_OBJDUMP x86_64-w64-mingw32-objdump CACHE FILEPATH "")
  set(path_separator ":")
endif()

# Libraries, headers and CMake packages from UCRT64 only; programs (windeployqt, pkg-config) from
# wherever they are.
set(CMAKE_FIND_ROOT_PATH "${ucrt64}")
set(CMAKE_PREFIX_PATH "${ucrt64}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# qpdf and poppler are found through pkg-config: UCRT64's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "${ucrt64}/lib/pkgconfig${path_separator}${ucrt64}/share/pkgconfig")
# The DLLs the package gathers (cmake/WindowsPackage.cmake).
set(KIVANTO_DLL_DIRECTORIES "${ucrt64}/bin" CACHE STRING "Folders searched for the DLLs the updater loads")
