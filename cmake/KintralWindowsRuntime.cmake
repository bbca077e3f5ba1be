# One C++ runtime per process: every module shares the compiler's runtime
# DLLs, which must sit beside the programs for Wine (and Windows) to find them.
set(KINTRAL_WINDOWS_RUNTIME_DLLS "")  # found ones, installed beside ours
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
    list(APPEND KINTRAL_WINDOWS_RUNTIME_DLLS ${dll_path})
  endif()
endforeach()

# Test programs run under Wine as the cross-compiling emulator: 64-bit Wine
# for x86-64, 32-bit Wine (Debian's wine32) for x86, each in a prefix of the
# build's own. Debian puts neither loader on the PATH; the wrapper "wine"
# would pick one by itself, so the loaders are named explicitly.
if(KINTRAL_RUN_TESTS)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(KINTRAL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
    set(wine_package wine64)
  else()
    find_program(KINTRAL_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
    set(wine_package "wine32:i386")
  endif()
  if(NOT KINTRAL_WINE)
    message(FATAL_ERROR "Wine is needed to run the Windows tests of this build (Debian package ${wine_package})")
  endif()
  set(KINTRAL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
