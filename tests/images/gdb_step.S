@ Code shapes that a debugger's steps, breakpoints and watchpoints must handle
@ exactly: a loop (translated before the steps get there), IT blocks with
@ instructions that run and ones that are skipped, a call and its return, a
@ push and pop of stack slots, a multiple load, and a loop that computes
@ forever (for interrupts).
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        ldr r2, =slot
        movs r0, #3
        movs r1, #0
        .global loop
loop:   adds r1, r1, #1
        str r1, [r2]
        subs r0, r0, #1
        bne loop
        .global it_block
it_block:
        cmp r1, #3
        ite eq
        moveq r5, #1            @ runs
        movne r5, #2            @ skipped
        itt ne
        movne r6, #7            @ skipped
        movne r7, #7            @ skipped
        bl leaf
        .global after_call
after_call:
        push {r4, r5, lr}
        pop {r4, r5, r6}
        ldm r2, {r3, r4}
        .global spin
spin:   adds r0, r0, #1
        b spin
        .size Reset_Handler, . - Reset_Handler

        .global leaf
        .type leaf, %function
leaf:   adds r0, r0, #10
        bx lr
        .size leaf, . - leaf
        .ltorg

        .bss
        .global slot
slot:   .word 0
        .word 0
