@ Sends 3 000 000 bytes, byte i being i mod 256, each after a TXBL poll in
@ a loop closed by direct branches, then waits for input for ever: a stop
@ between any two of its instructions, resumed, must lose or repeat nothing.
        .include "common.inc"
        VECTORS

        .equ BYTES, 3000000

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        CONSOLE_ON
        movs r0, #0
        ldr r2, =BYTES
send:   ldrb r1, [r4, #USART0_IF]
        tst r1, #2
        beq send
        strb r0, [r4, #USART0_TXDATA]
        adds r0, #1
        subs r2, #1
        bne send
sent:   ldrb r1, [r4, #USART0_IF]
        tst r1, #4
        beq sent
        ldrb r0, [r4, #USART0_RXDATA]
        b sent
        .size Reset_Handler, . - Reset_Handler
        .ltorg
