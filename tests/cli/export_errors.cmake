# orvane-standin export on bad input: each case ends with one message naming
# the fault, exit status 1, and no file (nor a pending one) where the venue
# would have gone.
#
#   cmake -DSTANDIN=... -DPACKAGE=... -DMODULE=... -DWORK=... -P export_errors.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/folder.glb ${WORK}/empty ${WORK}/half ${WORK}/broken/Assets)
file(WRITE ${WORK}/half/build.json "{\"origin\":[0.0,6371000.5,0.0],\"outside\":0.0,\"terrain\":\"flat\"}")
# A package whose module is whole but whose assets are gone: the build fails.
file(CREATE_LINK ${PACKAGE}/${MODULE} ${WORK}/broken/${MODULE} SYMBOLIC)

# name | arguments (a list with ; between) | text the message must hold | file that must not appear
foreach(case
    "out folder missing|--out;${WORK}/missing/venue.glb|no folder ${WORK}/missing|${WORK}/missing/venue.glb"
    "out is a folder|--out;${WORK}/folder.glb|it is a folder|${WORK}/folder.glb.pending"
    "from without a build|--from;${WORK}/empty;--out;${WORK}/a.glb|no build in ${WORK}/empty|${WORK}/a.glb"
    "from without a world|--from;${WORK}/half;--out;${WORK}/b.glb|no build in ${WORK}/half (no world.json)|${WORK}/b.glb"
    "build fails|--package;${WORK}/broken;--out;${WORK}/c.glb|the build failed|${WORK}/c.glb")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts -2 expected)
  list(GET parts -1 absent)
  list(SUBLIST parts 1 -1 args)
  list(LENGTH args n)
  math(EXPR n "${n} - 2")
  list(SUBLIST args 0 ${n} args)
  if(NOT args MATCHES "--package")
    list(APPEND args --package ${PACKAGE})
  endif()
  execute_process(COMMAND ${STANDIN} export ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "${expected}" at)
  if(NOT rc EQUAL 1 OR at EQUAL -1 OR EXISTS ${absent} OR NOT out STREQUAL "")
    message(SEND_ERROR "${name}: exit ${rc}, stdout '${out}', stderr '${err}' (wanted exit 1 and '${expected}', no ${absent})")
  else()
    message(STATUS "${name}: ${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
