# Release archives of the install (cpack --config <build>/CPackConfig.cmake):
# kintral-<version>-linux-x86_64.tar.gz, kintral-<version>-windows-x86.zip,
# kintral-<version>-windows-x86_64.zip, each with one top folder of that name.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(kintral_package_system windows-x86_64)
  else()
    set(kintral_package_system windows-x86)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" kintral_package_system)
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_NAME kintral)
set(CPACK_PACKAGE_VENDOR kintral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Processes and stack traces for C++")
set(CPACK_PACKAGE_FILE_NAME kintral-${PROJECT_VERSION}-${kintral_package_system})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
