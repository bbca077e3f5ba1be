# Writes the .def of bz2.dll: the names that bzip2's libbz2.def exports, each
# as the objects define it (decorated _name@bytes for x86 __stdcall, written
# without the leading underscore as .def files want it).
#   cmake -DNM=nm -DEXPORT_LIST=libbz2.def -DOBJECTS="a.obj;b.obj" -DOUTPUT=bz2.def -P KintralBzip2Def.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${EXPORT_LIST} def_lines)
set(names "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    list(APPEND names ${line})
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "no exports listed in ${EXPORT_LIST}")
endif()

execute_process(COMMAND ${NM} -g --defined-only ${OBJECTS}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the bzip2 objects")
endif()

set(def "EXPORTS\n")
foreach(name IN LISTS names)
  if(symbols MATCHES "[ \n]_?(${name}@[0-9]+)\n")
    string(APPEND def "  ${CMAKE_MATCH_1}\n")
  elseif(symbols MATCHES " T _?${name}\n")
    string(APPEND def "  ${name}\n")
  else()
    message(FATAL_ERROR "${name}, listed in ${EXPORT_LIST}, is not defined by the bzip2 objects")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${def}")
