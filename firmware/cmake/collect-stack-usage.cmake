# Joins the per-object stack-usage files (-fstack-usage) into one file.
# GCC names each after its object: dir/main.cpp.o -> dir/main.cpp.su.
#   -DOBJECTS=<object files separated by |> -DOUTPUT=<file>
string(REPLACE "|" ";" objects "${OBJECTS}")
set(joined "")
foreach(object IN LISTS objects)
    string(REGEX REPLACE "\\.(o|obj)$" ".su" su "${object}")
    if(NOT EXISTS "${su}")
        message(FATAL_ERROR "no stack-usage file for ${object} (looked for ${su})")
    endif()
    file(READ "${su}" text)
    string(APPEND joined "${text}")
endforeach()
file(WRITE "${OUTPUT}" "${joined}")
