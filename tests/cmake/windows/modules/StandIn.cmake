# kivanto_stand_in(<package> <target>...): the package is found, each target an empty imported
# library.
macro(kivanto_stand_in package)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      add_library(${target} INTERFACE IMPORTED)
    endif()
  endforeach()
  set(${package}_FOUND TRUE)
  set(${package}_VERSION 99.0)
endmacro()
