# Removes what the last install of the build in BUILD_DIR put in place: the
# files of its install_manifest.txt (under the DESTDIR of that install), then
# the directories the install created, each only when it is empty, so that a
# file of someone else's keeps its folder.
#   cmake -DBUILD_DIR=build -P cmake/uninstall.cmake
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(record "${BUILD_DIR}/install_record.txt")
if(NOT EXISTS "${manifest}" OR NOT EXISTS "${record}")
  message(FATAL_ERROR "Nothing to uninstall: nothing was installed from the build in ${BUILD_DIR}")
endif()

file(STRINGS "${record}" dirs)
list(POP_FRONT dirs destdir)
string(REGEX REPLACE "^DESTDIR=" "" destdir "${destdir}")

file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  set(file "${destdir}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

# Sorted backwards, a directory comes after everything inside it.
list(SORT dirs)
list(REVERSE dirs)
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(GLOB left LIST_DIRECTORIES true "${dir}/*")
    if(NOT left)
      message(STATUS "Removing ${dir}/")
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()
file(REMOVE "${manifest}" "${record}")
