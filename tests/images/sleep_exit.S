@ SCR.SLEEPONEXIT: a return from the last active handler to thread mode
@ sleeps as a wfi does. SVCall (vector 11) returns at once.
        .include "common.inc"

        .section .vectors, "a"
        .word 0x20002000
        .word Reset_Handler
        .rept 9
        .word Default_Handler
        .endr
        .word SVC_Handler
        .rept 4
        .word Default_Handler
        .endr
        .text

        FUNC Reset_Handler
Default_Handler:
        b .
        END Reset_Handler

        FUNC SVC_Handler
        bx lr
        END SVC_Handler

@ An svc, then returns 2 (r0 is 1 while the svc is under way).
        FUNC svc_call
        movs r0, #1
        svc #0
        .global svc_call_after
svc_call_after:
        movs r0, #2
        bx lr
        END svc_call
