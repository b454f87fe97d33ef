@ The core on its own: routines that fault with known registers, counted
@ sequences (straight, loop, IT block), a trap in thread mode, a deep stack.
@ Its vector table tells the exceptions apart: NMI, HardFault and the rest
@ each have a handler of their own.
        .include "common.inc"

        .section .vectors, "a"
        .word 0x20002000
        .word Reset_Handler
        .word NMI_Handler
        .word Default_Handler           @ HardFault: every fault ends here
        .rept 12
        .word Other_Handler
        .endr

        .text
        HANDLER Default_Handler
        HANDLER NMI_Handler
        HANDLER Other_Handler

@ From reset: two TXDATA writes after a known number of instructions (the
@ USART0 clock is off, so they only show in the trace), then a trap.
        FUNC Reset_Handler
        ldr r4, =USART0_BASE            @ 1
        movs r0, #'A'                   @ 2
        cmp r0, #'A'                    @ 3
        ite eq                          @ 4
        moveq r1, #'B'                  @ 5
        movne r1, #'C'                  @ 6 (skipped by the IT block)
reset_tx1:
        strb r0, [r4, #USART0_TXDATA]   @ 7: after 6 instructions
        movs r2, #10                    @ 8
1:      subs r2, #1                     @ 10 times
        bne 1b                          @ 10 times
reset_tx2:
        strb r1, [r4, #USART0_TXDATA]   @ 29: after 28 instructions
reset_trap:
        b .
        END Reset_Handler

@ Faults: each does one compare (flags Z and C in xPSR) and then faults,
@ with r0-r3, r12 and lr as the caller left them.
        FUNC fault_udf
        cmp r0, r0
udf_at: udf #0
        END fault_udf

        FUNC fault_read                 @ r0: address
        cmp r0, r0
read_at:
        ldr r0, [r0]
        bx lr
        END fault_read

        FUNC fault_write                @ r0: address, r1: value
        cmp r0, r0
write_at:
        str r1, [r0]
        bx lr
        END fault_write

        FUNC fault_jump                 @ r0: target
        cmp r0, r0
jump_at:
        bx r0
        END fault_jump

@ Counted code: 2 * r0 + 1 instructions.
        FUNC count_loop
1:      subs r0, #1
        bne 1b
        bx lr
        END count_loop

@ Six instructions whatever r0 holds: one of the IT block's moves is skipped
@ but still counted.
        FUNC count_it
        cmp r0, #0
        itte eq
        moveq r1, #1
        moveq r2, #2
        movne r1, #3
        bx lr
        END count_it

@ Three instructions an iteration, a load in each: r0 iterations of reading r1.
        FUNC load_loop
1:      ldr r2, [r1]
        subs r0, #1
        bne 1b
        bx lr
        END load_loop

@ Blocks longer than 64 halfwords, with device accesses on either side of
@ the 64th: 16- and 32-bit instructions before each, one wide one across it.
@ r0: USART0_BASE. Three accesses in the first (each hooked), one in the second.
        .balign 256                     @ one block: no page boundary inside
        FUNC long_block
        movs r1, #0                     @ halfword 0
        .rept 20
        movs r1, #1
        add.w r1, r1, #1
        .endr
        movs r1, #2                     @ halfword 61
long_tx1:
        strb r1, [r0, #USART0_TXDATA]   @ halfword 62: after 42 instructions
        add.w r1, r1, #1                @ halfwords 63 and 64
long_tx2:
        strb r1, [r0, #USART0_TXDATA]   @ halfword 65: after 44
        movs r1, #3
long_tx3:
        strb r1, [r0, #USART0_TXDATA]   @ halfword 67: after 46
        bx lr
        END long_block

        .balign 256
        FUNC long_single
        .rept 35
        add.w r1, r1, #1                @ halfwords 0 to 69
        .endr
long_tx4:
        strb r1, [r0, #USART0_TXDATA]   @ halfword 70: after 35
        bx lr
        END long_single

        FUNC hang
        nop
hang_at:
        b .
        END hang

@ 20 bytes pushed, 64 more reserved and written: 84 below the caller's SP.
        FUNC deep
        push {r4-r7, lr}
        sub sp, #64
        str r0, [sp]
        add sp, #64
        pop {r4-r7, pc}
        END deep

        .ltorg
