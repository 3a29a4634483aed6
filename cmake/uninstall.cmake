# Removes what one `cmake --install` of this build put into its prefix, file by file,
# from the record that install made (installed_files.txt in the build folder), and
# then the package's own documentation folder if that is left empty. Nothing else is
# touched: folders such as PREFIX/bin stay, since other programs live there too.
#   cmake --build build --target uninstall
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "no record of an install from this build (${MANIFEST}): install with cmake --install first")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "sjis-filters" AND IS_DIRECTORY "${folder}")
    file(GLOB left "${folder}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
file(REMOVE "${MANIFEST}")
