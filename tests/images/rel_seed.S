@ The valid image the ELF loader corpus grows from: code and a literal pool
@ in flash, initialised data loaded into RAM, a zeroed reservation, symbols.
@ Sends "ok\r\n", then echoes what it receives.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        push {r4, r5}           @ the stack is used from the first instruction
        pop {r4, r5}
        CONSOLE_ON
        ldr r5, =greeting
1:      ldrb r0, [r5], #1
        cbz r0, 2f
        bl put
        b 1b
2:      bl get
        bl put
        b 2b
        .size Reset_Handler, . - Reset_Handler

        .type put, %function
put:    ldrb r1, [r4, #USART0_IF]
        tst r1, #2
        beq put
        strb r0, [r4, #USART0_TXDATA]
        bx lr
        .size put, . - put

        .type get, %function
get:    ldrb r1, [r4, #USART0_IF]
        tst r1, #4
        beq get
        ldrb r0, [r4, #USART0_RXDATA]
        bx lr
        .size get, . - get
        .ltorg

        .section .rodata
        .type greeting, %object
greeting:
        .asciz "ok\r\n"
        .size greeting, . - greeting

        .data
        .global counter
        .type counter, %object
counter:
        .word 0x12345678
        .size counter, 4

        .bss
        .global scratch
        .type scratch, %object
scratch:
        .space 64
        .size scratch, 64
