# add_thumb_image(NAME SOURCE): assembles a small Thumb test image from
# tests/images/SOURCE into ${CMAKE_BINARY_DIR}/images/NAME.elf, linked at
# flash 0 and RAM 0x20000000 by tests/images/image.ld. The chip's assembler
# include, efr32mg12p.inc, is on the include path.
set(THUMB_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
file(MAKE_DIRECTORY ${THUMB_IMAGE_DIR})
function(add_thumb_image name source)
  set(out ${THUMB_IMAGE_DIR}/${name}.elf)
  set(src ${CMAKE_SOURCE_DIR}/tests/images/${source})
  set(ld ${CMAKE_SOURCE_DIR}/tests/images/image.ld)
  add_custom_command(OUTPUT ${out}
    COMMAND ${ARM_GCC} -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -Wl,--no-warn-rwx-segments
            -I ${CMAKE_SOURCE_DIR}/tests/images -I ${CHIP_ASM_INCLUDE_DIR} -T ${ld} -o ${out} ${src}
    DEPENDS ${src} ${ld} ${CMAKE_SOURCE_DIR}/tests/images/common.inc ${CHIP_ASM_INCLUDE}
    COMMENT "Assembling test image ${name}.elf")
  add_custom_target(image_${name} DEPENDS ${out})
  add_dependencies(image_${name} chip_files)
  set_property(GLOBAL APPEND PROPERTY THUMB_IMAGES image_${name})
endfunction()
