# Prints arm-none-eabi-size of the image and one line of flash and RAM bytes.
#   -DSIZE=<arm-none-eabi-size> -DELF=<image>
execute_process(COMMAND "${SIZE}" "${ELF}" OUTPUT_VARIABLE berkeley COMMAND_ERROR_IS_FATAL ANY)
message("${berkeley}")
# Second line: text data bss dec hex filename
string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" _ "${berkeley}")
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
message("calculator: flash ${flash} bytes, RAM ${ram} bytes (RAM is the HEAP and STACK reservations only)")
