@ Hint instructions: wfe, yield, sev and nop do nothing on a core with no
@ event to wait for; wfi waits for an interrupt, and nothing here raises one.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        bl sleep
        b .
        .size Reset_Handler, . - Reset_Handler

@ Six hints, narrow and wide, and a return with r0 = 7: eight instructions.
        FUNC hints
        wfe
        yield
        sev
        nop
        wfe.w
        yield.w
        movs r0, #7
        bx lr
        .size hints, . - hints

@ Each waits for an interrupt that never comes, then returns r0 = 2.
        FUNC sleep
        movs r0, #1
        wfi
sleep_after:
        movs r0, #2
        bx lr
        .size sleep, . - sleep

        FUNC sleep_wide
        movs r0, #1
        wfi.w
sleep_wide_after:
        movs r0, #2
        bx lr
        .size sleep_wide, . - sleep_wide
