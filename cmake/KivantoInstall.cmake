# Installation: the four programs into <prefix>/bin (the updater brings its two scripts itself,
# src/updater/CMakeLists.txt) and a manual page per program into <prefix>/share/man/man1.
#
# The manual pages are generated at build time by help2man from each built program's own --help
# and --version, so they list exactly the options of the program's option table. A cross build
# cannot run its programs and installs none.

# A build that leaves a program out (a Windows build of the updater alone) installs the others.
set(kivanto_installed_programs)
foreach(program IN ITEMS kivanto-builder kivanto-routes kivanto-show kivanto-updater)
  if(TARGET ${program})
    list(APPEND kivanto_installed_programs ${program})
  endif()
endforeach()
list(REMOVE_ITEM kivanto_installed_programs kivanto-updater)  # installed with its scripts
if(kivanto_installed_programs)
  install(TARGETS ${kivanto_installed_programs} RUNTIME DESTINATION bin)
endif()

find_program(KIVANTO_HELP2MAN help2man)
if(CMAKE_CROSSCOMPILING)
  return()
endif()
if(NOT KIVANTO_HELP2MAN)
  message(WARNING "help2man not found (tools/setup.sh installs it): no manual pages are built or installed")
  return()
endif()

# program | NAME line of its page | the help option whose text the page is made from
set(kivanto_man_pages
    "kivanto-builder|build the Palm timetable database of Tokyo departures|--help"
    "kivanto-routes|find timetable routes and print their configuration entries|--help-all"
    "kivanto-show|show what the handheld will show from a timetable database|--help"
    "kivanto-updater|keep the Palm timetable database current and queue it for HotSync|--help")
set(kivanto_man_dir "${PROJECT_BINARY_DIR}/man/man1")
set(kivanto_man_files)
foreach(page IN LISTS kivanto_man_pages)
  string(REPLACE "|" ";" fields "${page}")
  list(GET fields 0 program)
  list(GET fields 1 summary)
  list(GET fields 2 help_option)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(out "${kivanto_man_dir}/${program}.1")
  # A sanitizer build's leak report at exit would fail the run, and says nothing about the page.
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${kivanto_man_dir}"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            "${KIVANTO_HELP2MAN}" --no-info --section=1 "--name=${summary}" "--help-option=${help_option}"
            --version-option=--version "--output=${out}" "$<TARGET_FILE:${program}>"
    DEPENDS ${program}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND kivanto_man_files "${out}")
endforeach()
add_custom_target(kivanto_man_pages ALL DEPENDS ${kivanto_man_files})
install(FILES ${kivanto_man_files} DESTINATION share/man/man1)
