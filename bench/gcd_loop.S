@ Compute-bound image for the emulation-speed figures: Euclid's algorithm on
@ the worst pair of 32-bit operands (two Fibonacci numbers), repeated. It uses
@ registers only, so neither the simulator nor bare Unicorn sees a memory
@ access, and the two run exactly the same translated code.
        .syntax unified
        .cpu cortex-m4
        .thumb

        .section .vectors, "a"
        .word 0x20002000
        .word Reset_Handler

        .text
        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        movs r0, #1
        bl gcd_loop
        .global gcd_done
gcd_done:
        b gcd_done
        .size Reset_Handler, . - Reset_Handler

@ r0 = repetitions (at least 1); returns the last gcd in r0 (1).
        .global gcd_loop
        .type gcd_loop, %function
gcd_loop:
        mov r2, r0
1:      movw r0, #:lower16:1836311903
        movt r0, #:upper16:1836311903
        movw r1, #:lower16:1134903170
        movt r1, #:upper16:1134903170
2:      udiv r3, r0, r1
        mls r3, r3, r1, r0
        mov r0, r1
        movs r1, r3
        bne 2b
        subs r2, r2, #1
        bne 1b
        bx lr
        .size gcd_loop, . - gcd_loop
