# The simulator alone configures on a machine without GoogleTest: the tests
# and the benchmark are left out, efr32sim and the image stay; asked for
# outright, the tests say what they lack.
#   cmake -DSOURCE=... -DWORK=... -P simulator_alone.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed (status ${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target help OUTPUT_VARIABLE targets)
foreach(target efr32sim firmware)
  if(NOT targets MATCHES "\\.\\.\\. ${target}\n")
    message(FATAL_ERROR "no target ${target} without GoogleTest:\n${targets}")
  endif()
endforeach()
foreach(target sim_tests efr32bench)
  if(targets MATCHES "\\.\\.\\. ${target}\n")
    message(FATAL_ERROR "the target ${target} is there without GoogleTest")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                        -DEFR32SIM_TESTS=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "GTest")
  message(FATAL_ERROR "EFR32SIM_TESTS=ON without GoogleTest: status ${status}, and no word of GTest:\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
