@ Calls that never come back where a call returns to: a bl used as a jump,
@ 1000 times round a loop, and a call followed by two bytes of data, which
@ the callee steps over. Then one plain call, and a branch to itself.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        ldr r5, =1000
hop:    bl count
        .size Reset_Handler, . - Reset_Handler

        .global count
        .type count, %function
count:  subs r5, r5, #1
        bne hop
        bl skip
        .byte 0x55, 0xAA
        bl leaf
        b .
        .size count, . - count

        .global skip
        .type skip, %function
skip:   adds lr, lr, #2
        bx lr
        .size skip, . - skip

        .global leaf
        .type leaf, %function
leaf:   bx lr
        .size leaf, . - leaf
        .ltorg
