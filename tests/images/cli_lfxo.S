@ Enables the LFXO, waits for it to be ready (CMU_STATUS bit 9), then sends "L"
@ and echoes what it receives: a board without the crystal never gets past the wait.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        ldr r0, =CMU_BASE
        movs r1, #0x100
        str r1, [r0, #CMU_OSCENCMD]
lfxo_wait:
        ldr r1, [r0, #CMU_STATUS]
        tst r1, #0x200
        beq lfxo_wait
        CONSOLE_ON
        movs r0, #'L'
        SEND_THEN_ECHO
        .size Reset_Handler, . - Reset_Handler
        .ltorg
