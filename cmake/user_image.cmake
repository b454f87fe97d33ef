# add_user_image(NAME SOURCE [FPU]): a test image written the way users write
# firmware for this chip: C++ (freestanding) from tests/images/user/SOURCE with
# the start-up tests/images/user/startup.cpp, linked by tests/images/user/user.ld
# into ${USER_IMAGE_DIR}/NAME.elf. FPU builds it for the FPU (hard float), and
# the start-up then turns the FPU on; without it the image is soft float.
find_program(ARM_GXX arm-none-eabi-g++ REQUIRED)
set(USER_IMAGE_DIR ${CMAKE_BINARY_DIR}/images/user CACHE INTERNAL "Where the user images are built")
file(MAKE_DIRECTORY ${USER_IMAGE_DIR})
set(USER_IMAGE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/images/user)
function(add_user_image name source)
  cmake_parse_arguments(arg "FPU" "" "" ${ARGN})
  if(arg_FPU)
    set(float -mfloat-abi=hard -mfpu=fpv4-sp-d16)
  else()
    set(float -mfloat-abi=soft)
  endif()
  set(dir ${USER_IMAGE_SOURCE_DIR})
  set(out ${USER_IMAGE_DIR}/${name}.elf)
  add_custom_command(OUTPUT ${out}
    COMMAND ${ARM_GXX} -mcpu=cortex-m4 -mthumb ${float} -std=c++20 -O2 -g
            -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
            # The start-up's copy and clear loops must stay loops: there is no memcpy.
            -fno-tree-loop-distribute-patterns
            -Wall -Wextra -Werror
            -nostdlib -nostartfiles -Wl,--no-warn-rwx-segments
            -I ${dir} -I ${CMAKE_SOURCE_DIR}/chip/include -T ${dir}/user.ld
            -o ${out} ${dir}/startup.cpp ${dir}/${source}
    DEPENDS ${dir}/${source} ${dir}/startup.cpp ${dir}/user.hpp ${dir}/results.hpp ${dir}/user.ld
            ${CMAKE_SOURCE_DIR}/chip/include/efr32mg12p/chip.hpp
    COMMENT "Building user image ${name}.elf"
    VERBATIM)
  add_custom_target(user_image_${name} DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY USER_IMAGES user_image_${name})
endfunction()
