@ Code in RAM beside code in flash, and an executable reservation in RAM that
@ holds no code: Reset_Handler runs at 0x20000000 and calls double() in flash
@ three times, then stops in a branch to itself.
        .include "common.inc"
        VECTORS

        .text
        .global double
        .type double, %function
double: adds r0, r0, r0
        bx lr
        .size double, . - double

        .section .ramcode, "ax"
        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        ldr r4, =double
        movs r0, #1
        movs r5, #3
again:  blx r4
        subs r5, r5, #1
        bne again
        b .
        .size Reset_Handler, . - Reset_Handler
        .ltorg

        .section .reserve, "ax", %nobits
        .space 0x10000
