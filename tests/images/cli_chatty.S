@ Sends "0123456789" over and over and never reads: output without end, for
@ checking that a console streams it in constant memory.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        CONSOLE_ON
again:  movs r5, #'0'
next:   mov r0, r5
        bl put
        adds r5, r5, #1
        cmp r5, #'9' + 1
        bne next
        b again
        .size Reset_Handler, . - Reset_Handler

        .type put, %function
put:    ldrb r1, [r4, #USART0_IF]
        tst r1, #2
        beq put
        strb r0, [r4, #USART0_TXDATA]
        bx lr
        .size put, . - put
        .ltorg
