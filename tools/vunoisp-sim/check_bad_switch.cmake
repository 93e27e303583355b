# Runs the simulator with one bad switch or value (ARGS, ';'-separated) and
# checks that it ends at once with status 2 and a message on standard error
# naming what was wrong (WANT), before anything boots. RUN_ENV: a NAME=VALUE
# the run takes in its environment.
string(REPLACE "|" ";" args "${ARGS}")
set(env)
if(DEFINED RUN_ENV)
  set(env ${CMAKE_COMMAND} -E env "${RUN_ENV}")
endif()
execute_process(COMMAND ${env} "${SIM}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "vunoisp-sim ${args}: status ${rc}, 2 expected\n${err}")
endif()
string(FIND "${err}" "${WANT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "vunoisp-sim ${args}: the message does not name ${WANT}:\n${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "vunoisp-sim ${args}: printed before refusing:\n${out}")
endif()
message(STATUS "vunoisp-sim ${args}: ${err}")
