# cmake --install: headers, the libraries (versioned shared objects on Linux;
# DLLs in bin/ and import libraries in lib/ on Windows), kintral-proc, a CMake
# package (find_package(kintral)) and a pkg-config file per library.
include(CMakePackageConfigHelpers)

set(kintral_libraries kintral_filesystem kintral_process
  kintral_stacktrace_dump kintral_stacktrace_dump-d
  kintral_stacktrace_from_exception kintral_stacktrace_from_exception-d
  kintral_stacktrace_symbols kintral_stacktrace_crash)
if(KINTRAL_BZIP2)
  list(APPEND kintral_libraries kintral_bzip2)
endif()
set(kintral_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kintral)

if(NOT WIN32)
  # Relocatable: kintral-proc and the libraries find each other wherever the
  # install or an unpacked archive lies.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set_target_properties(kintral-proc PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(kintral-proc PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
  foreach(library IN LISTS kintral_libraries)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
  endforeach()
endif()

install(TARGETS ${kintral_libraries} EXPORT kintralTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS kintral-proc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  # The compiler's runtime DLLs that our DLLs and kintral-proc.exe import.
  install(FILES ${KINTRAL_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Their licences travel with them (Debian's copyright files of the cross toolchain).
  foreach(package gcc-mingw-w64-base mingw-w64-common)
    if(EXISTS /usr/share/doc/${package}/copyright)
      install(FILES /usr/share/doc/${package}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kintral RENAME ${package}-copyright)
    endif()
  endforeach()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kintral DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT kintralTargets NAMESPACE kintral:: DESTINATION ${kintral_package_dir})
# What the targets link beyond the package: Linux's bzip2 is the system's.
set(KINTRAL_CONFIG_DEPENDENCIES "")
if(KINTRAL_BZIP2 AND NOT WIN32)
  set(KINTRAL_CONFIG_DEPENDENCIES "find_dependency(BZip2 1.0.8)")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kintralConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kintralConfig.cmake INSTALL_DESTINATION ${kintral_package_dir})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kintralConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kintralConfig.cmake ${PROJECT_BINARY_DIR}/kintralConfigVersion.cmake
  DESTINATION ${kintral_package_dir})

# pkg-config: kintral-process.pc, kintral-stacktrace-from-exception-d.pc, ...
# The prefix is found from where the .pc file lies, so an unpacked archive works;
# the way up depends on the library directory's depth (lib, lib/x86_64-linux-gnu).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KINTRAL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KINTRAL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(KINTRAL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_file_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_file_to_prefix "${pc_file_to_prefix}")
  set(KINTRAL_PC_PREFIX "\${pcfiledir}/${pc_file_to_prefix}")
  set(KINTRAL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(KINTRAL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
function(kintral_pkg_config name library description requires extra_libs)
  set(KINTRAL_PC_NAME ${name})
  set(KINTRAL_PC_DESCRIPTION ${description})
  set(KINTRAL_PC_REQUIRES ${requires})
  set(KINTRAL_PC_LIBS "-l${library} ${extra_libs}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kintral.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

if(WIN32)
  set(force_capture "")
else()
  # Loaded at start-up even under --as-needed (see libs/stacktrace).
  set(force_capture "-Wl,--undefined=kintral_stacktrace_impl_ref_capture_stacktraces_at_throw")
endif()
kintral_pkg_config(kintral-filesystem kintral_filesystem "kintral's path library" "" "")
kintral_pkg_config(kintral-process kintral_process "kintral process library" "kintral-filesystem" "")
kintral_pkg_config(kintral-stacktrace-dump kintral_stacktrace_dump "kintral frame collection" "" "")
kintral_pkg_config(kintral-stacktrace-dump-d kintral_stacktrace_dump-d "kintral frame collection, debug variant" "" "")
kintral_pkg_config(kintral-stacktrace-from-exception kintral_stacktrace_from_exception
  "kintral stack traces of exceptions" "kintral-stacktrace-dump" "${force_capture}")
kintral_pkg_config(kintral-stacktrace-from-exception-d kintral_stacktrace_from_exception-d
  "kintral stack traces of exceptions, debug variant" "kintral-stacktrace-dump-d" "${force_capture}")
kintral_pkg_config(kintral-stacktrace-symbols kintral_stacktrace_symbols
  "kintral symbolization of stack traces" "" "")
kintral_pkg_config(kintral-stacktrace-crash kintral_stacktrace_crash
  "kintral crash reports" "kintral-process" "")
if(KINTRAL_BZIP2)
  # The system's libbz2 on Linux (Debian ships no .pc for it), our bz2.dll on Windows.
  kintral_pkg_config(kintral-bzip2 bz2 "bzip2 1.0.8 as kintral delivers it" "" "")
endif()

# A project that builds kintral inside it keeps its own CPack settings.
if(PROJECT_IS_TOP_LEVEL)
  include(KintralPackage)
endif()
