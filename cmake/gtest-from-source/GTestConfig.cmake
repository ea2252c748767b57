# find_package(GTest) for the cross build: GoogleTest compiled from Debian's
# source package with the cross compiler, as part of this build. Provides the
# targets that Debian's own package provides (GTest::gtest, GTest::gtest_main,
# GTest::gmock, GTest::gmock_main).
if(NOT CMAKE_CROSSCOMPILING OR NOT (CAMTOOLS_DECODER_ONLY OR CAMTOOLS_LOGIC_ONLY))
  message(FATAL_ERROR
    "GoogleTest from source is for the cross build of what needs no host library: "
    "configure with the ppc preset (cmake --preset ppc)")
endif()

set(CAMTOOLS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${CAMTOOLS_GTEST_SOURCE}/CMakeLists.txt)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "no GoogleTest sources at ${CAMTOOLS_GTEST_SOURCE} (apt-get install googletest)")
  return()
endif()

if(NOT TARGET gtest)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${CAMTOOLS_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
foreach(t gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()
set(GTest_FOUND TRUE)
