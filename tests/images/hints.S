@ Hint instructions: yield and nop do nothing; wfe goes on at once while the
@ event register is set (sev sets it, wfe clears it) and sleeps otherwise;
@ wfi waits for an interrupt, and nothing here raises one.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        bl sleep
        b .
        .size Reset_Handler, . - Reset_Handler

@ Six hints, narrow and wide, and a return with r0 = 7: eight instructions,
@ none of which sleeps when the call starts with the event register set.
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

@ r0 times round a loop (r0 > 0) with a sev and a wfe, or a yield.w, in it,
@ and the same loop with nops: the loops cost the same.
        FUNC wfe_loop
1:      sev
        wfe
        subs r0, #1
        bne 1b
        bx lr
        .size wfe_loop, . - wfe_loop

        FUNC yield_wide_loop
1:      yield.w
        nop
        subs r0, #1
        bne 1b
        bx lr
        .size yield_wide_loop, . - yield_wide_loop

        FUNC nop_loop
1:      nop
        nop
        subs r0, #1
        bne 1b
        bx lr
        .size nop_loop, . - nop_loop
