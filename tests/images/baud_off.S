@ Sends "Hello, world\r\n" back to back with USART0_CLKDIV from the word at
@ `divider` (a test patches it to set the baud), then echoes what it receives.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        CONSOLE_ON
        ldr r1, divider
        str r1, [r4, #USART0_CLKDIV]
        adr r2, text
next:   ldrb r0, [r2], #1
        cbz r0, idle
1:      ldrb r1, [r4, #USART0_IF]
        tst r1, #2
        beq 1b
        strb r0, [r4, #USART0_TXDATA]
        b next
idle:   movs r0, #'.'
        SEND_THEN_ECHO
        .size Reset_Handler, . - Reset_Handler

        .align 2
        .global divider
        .type divider, %object
divider:
        .word 0x948             @ 115 284 baud from the 19 MHz HFRCO
        .size divider, 4
text:   .asciz "Hello, world\r\n"
        .align 2
