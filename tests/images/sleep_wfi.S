@ wfi as firmware uses it: with interrupts masked (PRIMASK), the core wakes
@ on a pending interrupt without taking it and goes on after the wfi.
        .include "common.inc"
        VECTORS

@ The console, then an echo that sleeps between bytes: USART0_RX (receive
@ data valid) wakes the core, which takes the byte and sends it back.
        FUNC Reset_Handler
        CONSOLE_ON
        movs r1, #USART0_IEN_RXDATAV
        str r1, [r4, #USART0_IEN]
        cpsid i
1:      ldrb r1, [r4, #USART0_IF]
        tst r1, #USART0_IF_RXDATAV
        bne 2f
        wfi
        b 1b
2:      ldrb r0, [r4, #USART0_RXDATA]
        strb r0, [r4, #USART0_TXDATA]
        b 1b
        END Reset_Handler

@ Sleeps once: returns 2, and r1 the PC it went on from.
        FUNC nap
        movs r0, #1
        wfi
nap_after:
        adr r1, nap_after
        movs r0, #2
        bx lr
        END nap

@ Opens the console, sends r0, sleeps until the frame has gone (TXC, with
@ USART0_TX enabled in the NVIC by the caller), and returns USART0_IF.
        FUNC send_and_sleep
        push {r4, lr}
        mov r2, r0
        CONSOLE_ON
        movs r1, #USART0_IEN_TXC
        str r1, [r4, #USART0_IEN]
        strb r2, [r4, #USART0_TXDATA]
        wfi
        ldr r0, [r4, #USART0_IF]
        pop {r4, pc}
        END send_and_sleep
