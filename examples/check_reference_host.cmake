# Runs the reference host on the package, then the stand-in engine on the
# same package, and fails unless the host ended clean and both got the same
# answer bytes: the world and the cities from the start-up, and each render
# hook for the input the host sent.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/answers ${OUT}/answers/save ${OUT}/standin)

execute_process(COMMAND ${EMULATOR} ${HOST} ${MODULE} ${PACKAGE} --answers ${OUT_RUNTIME}/answers
  RESULT_VARIABLE rc OUTPUT_VARIABLE host_out ERROR_VARIABLE host_err)
message("${host_out}${host_err}")
if(NOT rc EQUAL 0 OR NOT host_out MATCHES "clean: every buffer returned once")
  message(FATAL_ERROR "the reference host failed (${rc})")
endif()

execute_process(COMMAND ${EMULATOR} ${STANDIN} build --package ${PACKAGE} --terrain flat --out ${OUT_RUNTIME}/standin
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orvane-standin build failed (${rc}): ${err}")
endif()
foreach(pair "Vandrels.BuildWorld;world" "Vandrels.BuildCities;cities")
  list(GET pair 0 hook)
  list(GET pair 1 name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/answers/${hook}.json ${OUT}/standin/${name}.json
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${hook}: the reference host's answer differs from the stand-in's ${name}.json")
  endif()
endforeach()
# Some 270 MB that only this comparison needs; the small answers stay for a
# look afterwards.
file(REMOVE_RECURSE ${OUT}/standin)
file(REMOVE ${OUT}/answers/Vandrels.BuildWorld.json ${OUT}/answers/Vandrels.BuildCities.json)

# The render hooks that need no world, then two that read the built one (the
# call command runs the start-up sequence for them).
foreach(hook Vandrels.NpcSpec Vandrels.AnimateSilverSpiderCrab Vandrels.ShadeMouse Vandrels.IncenseGeometry
             Vandrels.PortalView MonasteryRenderSystem.Frame)
  set(flags --no-world)
  if(hook STREQUAL "Vandrels.PortalView" OR hook STREQUAL "MonasteryRenderSystem.Frame")
    set(flags)
  endif()
  execute_process(COMMAND ${EMULATOR} ${STANDIN} call ${hook} ${OUT_RUNTIME}/answers/${hook}.input.json ${flags}
                          --package ${PACKAGE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE standin ERROR_VARIABLE err)
  file(READ ${OUT}/answers/${hook}.json host)
  string(STRIP "${standin}" standin)
  if(NOT rc EQUAL 0 OR NOT standin STREQUAL host)
    message(FATAL_ERROR "${hook}: the reference host's answer differs from orvane-standin call's (${rc}) ${err}")
  endif()
  string(LENGTH "${host}" n)
  message("${hook}: the same ${n} bytes")
endforeach()
