# Shows the dynamic symbols that the Linux module defines and fails unless the
# entry function is the only one.
#
#   cmake -DNM=nm -DLIBRARY=path/libvandrels.so -P check_so_exports.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT NM OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<file.so> -P check_so_exports.cmake")
endif()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "${LIBRARY} does not exist: build the module first")
endif()

set(expected_exports orvane_mod_v1)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${rc}):\n${dump_error}")
endif()

string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exports "")
set(problems "")
set(report "${LIBRARY}\n  defined dynamic symbols:\n")
foreach(line IN LISTS lines)
  # "<value> <type> <name>[@version]"; absolute symbols naming a version node
  # are bookkeeping, not exports.
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)(@.*)?$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(type STREQUAL "A")
    continue()
  endif()
  list(APPEND exports "${name}")
  if(name IN_LIST expected_exports)
    string(APPEND report "    ${type} ${name}\n")
  else()
    string(APPEND report "    ${type} ${name}    <- not allowed\n")
    list(APPEND problems "exports ${name}")
  endif()
endforeach()
foreach(name IN LISTS expected_exports)
  if(NOT name IN_LIST exports)
    list(APPEND problems "does not export ${name}")
  endif()
endforeach()

message("${report}")
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Exported symbols rejected:\n  ${text}")
endif()
message("Exported symbols: OK")
