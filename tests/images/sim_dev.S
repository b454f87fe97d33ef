@ Device routines that the tests call one at a time: plain register
@ accesses, the console set-up with a chosen USART0_CMD, and the polling
@ loops of a console.
        .include "common.inc"
        VECTORS

        FUNC Reset_Handler
        b .
        END Reset_Handler

        FUNC rd32                       @ r0: address
        ldr r0, [r0]
        bx lr
        END rd32

        FUNC rd8
        ldrb r0, [r0]
        bx lr
        END rd8

        FUNC wr32                       @ r0: address, r1: value
        str r1, [r0]
        bx lr
        END wr32

        FUNC wr8
        strb r1, [r0]
        bx lr
        END wr8

@ The console's set-up with r0 written to USART0_CMD.
        FUNC console
        push {r4, r5, lr}
        mov r5, r0
        CONSOLE_PINS
        str r5, [r4, #USART0_CMD]
        pop {r4, r5, pc}
        END console

@ Sends r0 once TXBL is 1; returns how many reads of USART0_IF that took.
        FUNC put
        ldr r3, =USART0_BASE
        movs r2, #0
1:      adds r2, #1
        ldrb r1, [r3, #USART0_IF]
        tst r1, #2
        beq 1b
put_tx: strb r0, [r3, #USART0_TXDATA]
        mov r0, r2
        bx lr
        END put

@ Waits for RXDATAV and returns the byte.
        FUNC get
        ldr r3, =USART0_BASE
1:      ldrb r1, [r3, #USART0_IF]
        tst r1, #4
        beq 1b
        ldrb r0, [r3, #USART0_RXDATA]
        bx lr
        END get

@ r0 bytes from r1 on (r1, r1 + 1, ...) through put.
        FUNC send
        push {r4, r5, lr}
        mov r4, r0
        mov r5, r1
1:      mov r0, r5
        bl put
        adds r5, #1
        subs r4, #1
        bne 1b
        pop {r4, r5, pc}
        END send

@ r0 bytes from r1 on, written to USART0_TXDATA without looking at TXBL.
        FUNC blast
        ldr r3, =USART0_BASE
1:      strb r1, [r3, #USART0_TXDATA]
        adds r1, #1
        subs r0, #1
        bne 1b
        bx lr
        END blast

@ Sends r0 without looking at TXBL, then faults in the same block.
        FUNC tx_then_udf
        ldr r3, =USART0_BASE
        strb r0, [r3, #USART0_TXDATA]
        udf #0
        END tx_then_udf

@ 2 * r0 + 1 instructions that touch no device.
        FUNC idle
1:      subs r0, #1
        bne 1b
        bx lr
        END idle

@ Waits for CMU_STATUS bit 9 (LFXORDY); returns how many reads that took.
        FUNC wait_lfxo
        ldr r3, =CMU_BASE
        movs r0, #0
1:      adds r0, #1
        ldr r1, [r3, #CMU_STATUS]
        tst r1, #0x200
        beq 1b
        bx lr
        END wait_lfxo

        .ltorg
