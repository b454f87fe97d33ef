@ Computes for about 200 000 instructions (some 10 ms of board time, 100
@ frames at 115 200 baud), then sends "S" and echoes what it receives: a
@ terminal that sends at full line speed meanwhile loses what the receiver
@ cannot hold.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        CONSOLE_ON
        movs r0, #'S'
        ldr r2, =100000
busy:   subs r2, r2, #1
        bne busy
        SEND_THEN_ECHO
        .size Reset_Handler, . - Reset_Handler
        .ltorg
