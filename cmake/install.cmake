# What an install puts where: the three programs, a manual page for each in
# English and German, the user's README (the tree's README.md is for its
# developers), and Korvane's desktop entry. Paths are the
# GNU directories under CMAKE_INSTALL_PREFIX (staged under DESTDIR when that is
# set). The `uninstall` target takes exactly this away again.
set(CMAKE_INSTALL_DOCDIR share/doc/camera-tools CACHE PATH "Documentation (README)")
include(GNUInstallDirs)

set(_camtools_dest_dirs
  ${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_MANDIR}/de/man1
  ${CMAKE_INSTALL_DOCDIR}
  ${CMAKE_INSTALL_DATADIR}/applications)

# Before anything is copied: note DESTDIR, which install_manifest.txt leaves
# out of its paths, and every directory the install is about to create, so
# that uninstall removes those and never one that was there before
# (/usr/local/bin, say). Directories noted by an earlier install stay noted:
# installing twice creates nothing new.
install(CODE "set(_camtools_dest_dirs \"${_camtools_dest_dirs}\")
set(_camtools_record \"${CMAKE_BINARY_DIR}/install_record.txt\")")
install(CODE [[
  set(dirs "")
  if(EXISTS "${_camtools_record}")
    file(STRINGS "${_camtools_record}" dirs)
    list(FILTER dirs EXCLUDE REGEX "^DESTDIR=")
  endif()
  foreach(rel IN LISTS _camtools_dest_dirs)
    set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${rel}")
    while(dir AND NOT EXISTS "${dir}")
      list(APPEND dirs "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  string(REPLACE ";" "\n" dirs "${dirs}")
  file(WRITE "${_camtools_record}" "DESTDIR=$ENV{DESTDIR}\n${dirs}\n")
]])

install(TARGETS Vintrel Korvane Pagomir RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program Vintrel Korvane Pagomir)
  install(FILES doc/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/man/de/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)
endforeach()
install(FILES doc/README.user DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README)
install(FILES doc/korvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing what the last install put in place")
