# Cross build for the home platform's byte order: 32-bit big-endian PowerPC,
# with Debian's cross compiler; the tests run under qemu's user-mode emulator.
#
#   cmake --preset ppc
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
# 64-bit file offsets and inode numbers, as every 32-bit Linux program wants:
# without them readdir fails on file systems with large directory cookies.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and gtest's test discovery) run through the emulator, which
# finds the PowerPC C library and libstdc++ under -L.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)

# Debian ships GoogleTest for the build machine only. For the PowerPC build
# find_package(GTest) lands on a package file of ours that builds it from
# Debian's source package /usr/src/googletest.
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/gtest-from-source" CACHE PATH
    "GoogleTest built from source for the cross build")

# The home platform's CPU: the tests check that they really run on a 32-bit
# big-endian one.
set(CAMTOOLS_HOME_CPU ON CACHE BOOL "The build is for the home platform's CPU")
