# The Windows cross build's share of the build machine: the header-only
# CLI11 and the GoogleTest sources, both compiled with the cross compiler.
# Only the folders of those libraries are put on the include path; the build
# machine's other headers must stay out of a cross compile.

set(REC2MP4_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${REC2MP4_HOST_INCLUDE})

if(NOT TARGET CLI11::CLI11)
  find_path(REC2MP4_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT REC2MP4_CLI11_INCLUDE)
    message(FATAL_ERROR "CLI11 headers not found in /usr/include (Debian: libcli11-dev)")
  endif()
  file(CREATE_LINK ${REC2MP4_CLI11_INCLUDE}/CLI ${REC2MP4_HOST_INCLUDE}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${REC2MP4_HOST_INCLUDE})
endif()

# GoogleTest from Debian's source package (libgtest-dev).
macro(rec2mp4_cross_gtest)
  set(REC2MP4_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${REC2MP4_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # It defines GTest::gtest and GTest::gtest_main itself.
endmacro()

# Programs of this build run under Wine in a prefix of the build's own,
# through a wrapper that also offers the Linux peer tools to the tests.
set(REC2MP4_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
  env REC2MP4_WINEPREFIX=${REC2MP4_WINEPREFIX}
  sh ${PROJECT_SOURCE_DIR}/tests/support/wine_run.sh)

# The Linux build tree whose rec2mp4-cli the Windows one is compared with
# (tests/windows); empty: those tests are skipped.
set(REC2MP4_LINUX_BUILD_DIR "" CACHE PATH "Linux build tree of the same sources")
