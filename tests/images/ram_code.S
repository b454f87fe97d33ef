@ Code run from RAM and rewritten there: the firmware copies a routine of
@ three halfwords from a flash template to ROUTINE, as a start-up copies
@ code to RAM, and calls it; a later copy stores other code over it.
        .include "common.inc"
        VECTORS

        .equ ROUTINE, 0x20000100

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        b .
        .size Reset_Handler, . - Reset_Handler

@ r0 = a template: its three halfwords go to ROUTINE, one store each.
        FUNC install
        ldr r1, =ROUTINE
        ldrh r2, [r0]
        strh r2, [r1]
        ldrh r2, [r0, #2]
        strh r2, [r1, #2]
        ldrh r2, [r0, #4]
        strh r2, [r1, #4]
        bx lr
        .size install, . - install

@ Calls ROUTINE r0 times (r0 > 0) on a sum that starts at 0, and returns the sum:
@ 4 + r0 x (blx, subs, bne, the routine's own) + 1 instructions.
        FUNC call_routine
        push {r4, r5, lr}
        mov r4, r0
        movs r0, #0
        ldr r5, =ROUTINE + 1
1:      blx r5
        subs r4, #1
        bne 1b
        pop {r4, r5, pc}
        .size call_routine, . - call_routine

@ The templates, three halfwords each.
        .balign 4
        FUNC add_one            @ 3 instructions
        adds r0, #1
        nop
        bx lr
        FUNC add_two            @ 2 instructions
        add.w r0, r0, #2
        bx lr
        FUNC just_return        @ a block of one instruction at ROUTINE
        bx lr
        nop
        nop
        FUNC hang               @ the same length, a branch to itself
        b .
        nop
        nop
        .ltorg
