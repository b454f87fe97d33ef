@ Known coverage: odd() is called for 3, 2 and 1; the cbz after it is taken
@ once and falls through twice, the addeq's condition holds once in three,
@ the loop's bne is taken twice and falls through once; never() never runs.
@ Then it sends "D" and echoes.
        .include "common.inc"
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        CONSOLE_ON
        movs r5, #3
        movs r6, #0
again:  mov r0, r5
        bl odd
        cbz r0, even
        adds r6, r6, #1
even:   cmp r5, #2
        it eq
        addeq r6, r6, #10
        subs r5, r5, #1
        bne again
        movs r0, #'D'
        SEND_THEN_ECHO
        .size Reset_Handler, . - Reset_Handler

        .global odd
        .type odd, %function
odd:    ands r0, r0, #1
        bx lr
        .size odd, . - odd

        .global never
        .type never, %function
never:  movs r0, #0
        bx lr
        .size never, . - never
        .ltorg
