@ Counts its resets in a RAM word that nothing else writes, and asks for a
@ system reset (AIRCR.SYSRESETREQ), with VTOR and an enable set, until the
@ count reaches 3; then spins.
        .include "common.inc"
        VECTORS

        .equ RESETS, 0x20001000
        .equ AIRCR_RESET_REQUEST, 0x05FA0000 | AIRCR_SYSRESETREQ

        FUNC Reset_Handler
        ldr r0, =RESETS
        ldr r1, [r0]
        adds r1, #1
        str r1, [r0]
        cmp r1, #3
        bhs done
        ldr r2, =SCS_BASE
        ldr r3, =0x20000000             @ state the reset must put back
        str r3, [r2, #VTOR]
        movs r3, #1
        str r3, [r2, #NVIC_ISER0]
        ldr r3, =AIRCR_RESET_REQUEST
        str r3, [r2, #AIRCR]
        dsb
1:      nop                             @ as CMSIS waits: the reset comes first
        b 1b
done:   b done
        END Reset_Handler
