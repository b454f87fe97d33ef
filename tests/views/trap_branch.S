@ A countdown whose bne, on its last way round, falls through into a branch
@ to itself, where the simulator stops the core before it executes.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        movs r0, #3
down:   subs r0, r0, #1
        bne down
        b .
        .size Reset_Handler, . - Reset_Handler
