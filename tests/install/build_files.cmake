# What the build leaves for the tools beside it: compile_commands.json knows
# the firmware's sources (with the cross compiler), and CMakePresets.json
# offers the Makefile's builds.
#   cmake -DBUILD=build -DSOURCE=. -P build_files.cmake
file(READ ${BUILD}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(firmware_main "")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  if(file STREQUAL "${SOURCE}/firmware/app/main.cpp")
    string(JSON firmware_main GET "${commands}" ${i} command)
  endif()
endforeach()
if(NOT firmware_main MATCHES "arm-none-eabi")
  message(FATAL_ERROR "${BUILD}/compile_commands.json has no cross-compile command for firmware/app/main.cpp")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --list-presets WORKING_DIRECTORY ${SOURCE}
                OUTPUT_VARIABLE presets RESULT_VARIABLE status)
foreach(name release debug sanitize)
  if(NOT status EQUAL 0 OR NOT presets MATCHES "\"${name}\"")
    message(FATAL_ERROR "CMakePresets.json lacks the preset ${name}:\n${presets}")
  endif()
endforeach()
