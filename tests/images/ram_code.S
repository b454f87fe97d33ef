@ Code run from RAM and rewritten there: the firmware copies a routine of
@ four halfwords from a flash template to ROUTINE, as a start-up copies
@ code to RAM, and calls it; a later copy stores other code over it.
        .include "common.inc"
        VECTORS

        .equ ROUTINE, 0x20000100

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        b .
        .size Reset_Handler, . - Reset_Handler

@ r0 = a template: its four halfwords go to ROUTINE, one store each.
        FUNC install
        ldr r1, =ROUTINE
        movs r3, #0
1:      ldrh r2, [r0, r3]
        strh r2, [r1, r3]
        adds r3, #2
        cmp r3, #8
        bne 1b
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

@ Calls ROUTINE once with r0 and r1 as given (an address and a value).
        FUNC call_with
        push {r4, lr}
        ldr r4, =ROUTINE + 1
        blx r4
        pop {r4, pc}
        .size call_with, . - call_with

@ The templates, four halfwords each.
        .balign 4
        FUNC add_one            @ 3 instructions
        adds r0, #1
        nop
        bx lr
        nop
        FUNC add_two            @ 2 instructions
        add.w r0, r0, #2
        bx lr
        nop
        FUNC just_return        @ a block of one instruction at ROUTINE
        bx lr
        nop
        nop
        nop
        FUNC hang               @ the same length, a branch to itself
        b .
        nop
        nop
        nop
        FUNC two_stores         @ r1 stored at r0, twice
        str r1, [r0]
        str r1, [r0]
        bx lr
        nop
        FUNC late_store         @ r1 stored at r0 once, by the third instruction
        nop
        nop
        str r1, [r0]
        bx lr
        .ltorg
