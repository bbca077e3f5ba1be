# One C++ runtime per process: every module shares the compiler's runtime
# DLLs, which must sit beside the programs for Wine (and Windows) to find them.
set(kintral_runtime_dlls libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
foreach(dll IN LISTS kintral_runtime_dlls)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}")
    # The compiler only knows its own folders; the threads runtime lives in the sysroot.
    set(dll_path ${CMAKE_FIND_ROOT_PATH}/lib/${dll})
  endif()
  if(EXISTS "${dll_path}")
    file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
endforeach()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND KINTRAL_RUN_TESTS)
  find_program(KINTRAL_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KINTRAL_WINE64 NAMES wine64 wine)
  if(NOT KINTRAL_WINE64)
    message(FATAL_ERROR "wine64 is needed to run the Windows x86-64 tests (Debian package wine64)")
  endif()
  set(KINTRAL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
