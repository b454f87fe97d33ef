@ Loads and stores of every width for the System Control Space tests, and
@ the two counters of the core timed across a loop of a known length.
        .include "common.inc"
        VECTORS

        FUNC Reset_Handler
        b .
        END Reset_Handler

        FUNC rd8                        @ r0: address
        ldrb r0, [r0]
        bx lr
        END rd8

        FUNC rd16
        ldrh r0, [r0]
        bx lr
        END rd16

        FUNC rd32
        ldr r0, [r0]
        bx lr
        END rd32

        FUNC wr8                        @ r0: address, r1: value
        strb r1, [r0]
        bx lr
        END wr8

        FUNC wr16
        strh r1, [r0]
        bx lr
        END wr16

        FUNC wr32
        str r1, [r0]
        bx lr
        END wr32

@ DWT_CYCCNT read before and after a loop of r0 rounds (2 x r0 instructions):
@ returns the second count less the first.
        FUNC cycles_across
        push {r4, r5}
        ldr r1, =SCS_BASE
        ldr r2, [r1, #DEMCR]
        orr r2, r2, #DEMCR_TRCENA
        str r2, [r1, #DEMCR]
        ldr r3, =DWT_BASE
        movs r2, #DWT_CTRL_CYCCNTENA
        str r2, [r3, #DWT_CTRL]
        ldr r4, [r3, #DWT_CYCCNT]
1:      subs r0, #1
        bne 1b
        ldr r5, [r3, #DWT_CYCCNT]
        subs r0, r5, r4
        pop {r4, r5}
        bx lr
        END cycles_across

@ SysTick started with reload r0 and SYST_CSR r2 (from a count of 0), then a
@ loop of r1 rounds: returns SYST_CVR, read right after the loop.
        FUNC systick_across
        ldr r3, =SCS_BASE
        str r0, [r3, #SYST_RVR]
        str r0, [r3, #SYST_CVR]
        str r2, [r3, #SYST_CSR]
1:      subs r1, #1
        bne 1b
        ldr r0, [r3, #SYST_CVR]
        bx lr
        END systick_across
