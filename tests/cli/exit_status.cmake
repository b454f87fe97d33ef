# Runs one command and checks how it ends: its exit status, a line it must
# print on standard error, and text that must not appear on standard output.
#   cmake -DRUN="cmd|arg|..." -DSTATUS=N -DSAYS=text [-DNOT_ON_STDOUT=text] [-DDIR=dir] -P exit_status.cmake
string(REPLACE "|" ";" command "${RUN}")
if(NOT DIR)
  set(DIR .)
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${RUN}: exit status ${status}, expected ${STATUS}\n${out}${err}")
endif()
string(FIND "${err}" "${SAYS}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${RUN}: standard error lacks \"${SAYS}\":\n${err}")
endif()
if(NOT_ON_STDOUT)
  string(FIND "${out}" "${NOT_ON_STDOUT}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${RUN}: standard output has \"${NOT_ON_STDOUT}\":\n${out}")
  endif()
endif()
