# Completes the installed Windows updater (run by `cmake --install`, see src/updater/CMakeLists.txt):
# gathers every DLL KivantoUpdater.exe loads into its folder and writes that folder's package list,
# "KivantoUpdater.files", one path per line relative to the folder, "/" between folders. The list
# names the program, the two scripts, Qt's DLLs and plugins as windeployqt places them and the
# other DLLs (the C++ runtime, ICU, curl, OpenSSL, qpdf, poppler and what they load); it marks the
# installed program and is exactly what automatic update copies into the state folder. Windows'
# own DLLs are not part of it.
#
# Set by the caller: KIVANTO_PACKAGE_DIR (the installed program's folder), KIVANTO_PACKAGE_PROGRAM
# (its file name), KIVANTO_PACKAGE_SCRIPTS, KIVANTO_WINDEPLOYQT (empty for a build without the
# window), KIVANTO_DLL_DIRECTORIES (where the DLLs are found), KIVANTO_OBJDUMP (reads a program's
# imports). KIVANTO_SYSTEM_DLLS may name, as a regular expression, DLLs that are Windows' own but
# cannot be found where this runs (a cross build); on Windows they are found in its folder.

cmake_policy(VERSION 3.25)

set(files "${KIVANTO_PACKAGE_PROGRAM}" ${KIVANTO_PACKAGE_SCRIPTS})
set(plugins)
if(KIVANTO_WINDEPLOYQT)
  # Qt's DLLs, and the plugins it loads at run time (platforms/qwindows.dll, styles, image
  # formats), which no import table names. The compiler's runtime is gathered below with the rest.
  execute_process(
    COMMAND "${KIVANTO_WINDEPLOYQT}" --dir "${KIVANTO_PACKAGE_DIR}" --list relative --no-translations
            --no-compiler-runtime --no-system-d3d-compiler --no-opengl-sw
            "${KIVANTO_PACKAGE_DIR}/${KIVANTO_PACKAGE_PROGRAM}"
    OUTPUT_VARIABLE deployed
    RESULT_VARIABLE deploy_status)
  if(NOT deploy_status EQUAL 0)
    message(FATAL_ERROR "windeployqt failed (${deploy_status}) for ${KIVANTO_PACKAGE_PROGRAM}")
  endif()
  string(REPLACE "\\" "/" deployed "${deployed}")
  string(REGEX REPLACE "\r?\n" ";" deployed "${deployed}")
  foreach(entry IN LISTS deployed)
    string(STRIP "${entry}" entry)
    if(entry STREQUAL "")
      continue()
    endif()
    list(APPEND files "${entry}")
    if(entry MATCHES "\\.[dD][lL][lL]$")
      list(APPEND plugins "${KIVANTO_PACKAGE_DIR}/${entry}")
    endif()
  endforeach()
endif()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${KIVANTO_OBJDUMP}")
set(system_dlls "^(api-ms-|ext-ms-)")
if(KIVANTO_SYSTEM_DLLS)
  set(system_dlls "${system_dlls}|${KIVANTO_SYSTEM_DLLS}")
endif()
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${KIVANTO_PACKAGE_DIR}/${KIVANTO_PACKAGE_PROGRAM}"
  LIBRARIES ${plugins}
  DIRECTORIES ${KIVANTO_DLL_DIRECTORIES}
  PRE_EXCLUDE_REGEXES "${system_dlls}"
  # Windows' own folder (System32, SysWOW64 and the like) is never copied from.
  POST_EXCLUDE_REGEXES "^[A-Za-z]:[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting)
if(unresolved)
  message(FATAL_ERROR "DLLs of ${KIVANTO_PACKAGE_PROGRAM} not found in ${KIVANTO_DLL_DIRECTORIES}: ${unresolved}")
endif()
if(conflicting_FILENAMES)
  message(FATAL_ERROR "DLLs found in more than one folder: ${conflicting_FILENAMES}")
endif()
foreach(dll IN LISTS resolved)
  get_filename_component(name "${dll}" NAME)
  get_filename_component(folder "${dll}" DIRECTORY)
  get_filename_component(folder "${folder}" REALPATH)
  get_filename_component(package "${KIVANTO_PACKAGE_DIR}" REALPATH)
  if(NOT folder STREQUAL package)
    file(COPY "${dll}" DESTINATION "${KIVANTO_PACKAGE_DIR}")
  endif()
  list(APPEND files "${name}")
endforeach()

list(APPEND files "KivantoUpdater.files")
# Windows does not tell names apart by letter case, nor does the list.
set(text "")
set(seen)
foreach(entry IN LISTS files)
  string(TOLOWER "${entry}" folded)
  if(folded IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${folded}")
  if(NOT EXISTS "${KIVANTO_PACKAGE_DIR}/${entry}" AND NOT entry STREQUAL "KivantoUpdater.files")
    message(FATAL_ERROR "the package list names ${entry}, which is not in ${KIVANTO_PACKAGE_DIR}")
  endif()
  string(APPEND text "${entry}\n")
endforeach()
file(WRITE "${KIVANTO_PACKAGE_DIR}/KivantoUpdater.files" "${text}")
list(LENGTH seen count)
message(STATUS "Package list: ${KIVANTO_PACKAGE_DIR}/KivantoUpdater.files (${count} files)")
