# cmake --install into a fresh prefix, then a project outside the tree that
# finds the package, links efr32sim::board and efr32sim::views and runs the
# installed image with a wave dump.
#   cmake -DBUILD=... -DWORK=... -DCONSUMER=... [-DSANITIZE=ON] -P install_test.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(installed bin/efr32sim share/man/man1/efr32sim.1 share/efr32sim/calculator.elf share/efr32sim/efr32mg12p.svd
                  include/efr32sim/core/cpu.hpp include/efr32sim/board/simulator.hpp
                  include/efr32sim/bridges/host_bridge.hpp include/efr32sim/gdb/gdb_server.hpp
                  include/efr32sim/views/vcd_writer.hpp)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "cmake --install left out ${installed}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)  # the installed libraries were built with the sanitizers
  set(flags "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer -DCMAKE_PREFIX_PATH=${prefix} ${flags})
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
run(${WORK}/consumer/consumer)
string(FIND "${out}" "GCD = 6" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the consumer's dialogue:\n${out}")
endif()
