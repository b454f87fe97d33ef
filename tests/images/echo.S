@ Sends "Hi\r\n", then echoes every byte it receives, forever.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        CONSOLE_ON
        movs r0, #'H'
        bl put
        movs r0, #'i'
        bl put
        movs r0, #13
        bl put
        movs r0, #10
        bl put
loop:
        bl get
        bl put
        b loop
        .size Reset_Handler, . - Reset_Handler

        .global put
        .type put, %function
put:    ldrb r1, [r4, #USART0_IF]
        tst r1, #2
        beq put
        strb r0, [r4, #USART0_TXDATA]
        bx lr
        .size put, . - put

        .global get
        .type get, %function
get:    ldrb r1, [r4, #USART0_IF]
        tst r1, #4
        beq get
        ldrb r0, [r4, #USART0_RXDATA]
        bx lr
        .size get, . - get

        .global add3
        .type add3, %function
add3:   adds r0, r0, r1
        adds r0, r0, r2
        bx lr
        .size add3, . - add3
        .ltorg
