# GoogleTest for every target: the machine's own on Linux, built from
# Debian's googletest sources with the cross compiler for Windows.
if(CMAKE_CROSSCOMPILING)
  set(KINTRAL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KINTRAL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# A test program of ours; registered with CTest where this build can run it.
# SERIAL: its tests run with no other test beside them.
function(kintral_add_test name)
  cmake_parse_arguments(arg "SERIAL" "PREFIX" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main kintral_warnings)
  if(KINTRAL_RUN_TESTS)
    set(serial FALSE)
    if(arg_SERIAL)
      set(serial TRUE)
    endif()
    # Discovery at test time: under Wine the runtime must be up first.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_PREFIX "${arg_PREFIX}" PROPERTIES TIMEOUT 120 RUN_SERIAL ${serial})
  endif()
endfunction()
