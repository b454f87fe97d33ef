@ wfe and sev: the event register lets one wfe through, and sleeps the next.
        .include "common.inc"
        VECTORS

        FUNC Reset_Handler
        bl sev_wfe_wfe
        b .
        END Reset_Handler

@ sev, then two wfe: the first goes on, the second sleeps. Returns 3.
        FUNC sev_wfe_wfe
        movs r0, #1
        sev
        wfe
        movs r0, #2
        wfe
wfe_second_after:
        movs r0, #3
        bx lr
        END sev_wfe_wfe

@ One wfe: returns 2 once an event woke the core.
        FUNC wfe_once
        movs r0, #1
        wfe
wfe_once_after:
        movs r0, #2
        bx lr
        END wfe_once

@ The console with receive data valid enabled in USART0_IEN, then wfe.
        FUNC console_wfe
        push {r4, lr}
        CONSOLE_ON
        movs r1, #USART0_IEN_RXDATAV
        str r1, [r4, #USART0_IEN]
        wfe
console_wfe_after:
        ldrb r0, [r4, #USART0_RXDATA]
        pop {r4, pc}
        END console_wfe
