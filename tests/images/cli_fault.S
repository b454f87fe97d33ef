@ Sends "F", then executes an undefined instruction: the HardFault ends in
@ Default_Handler's branch to itself.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        CONSOLE_ON
        movs r0, #'F'
wait_txbl:
        ldr r1, [r4, #USART0_IF]
        tst r1, #2
        beq wait_txbl
        str r0, [r4, #USART0_TXDATA]
        udf #0
        .size Reset_Handler, . - Reset_Handler
        .ltorg
