@ One device access per routine, in the encodings firmware uses, for the bus
@ tests: r0 is the address (or what the routine says), r1 the value stored.
        .include "common.inc"
        VECTORS

        FUNC Reset_Handler
        b .
        END Reset_Handler

        FUNC ldr_imm5
        ldr r0, [r0]
        bx lr
        END ldr_imm5

        FUNC ldrh_imm5
        ldrh r0, [r0]
        bx lr
        END ldrh_imm5

        FUNC ldrsh_reg
        movs r2, #0
        ldrsh r0, [r0, r2]
        bx lr
        END ldrsh_reg

        FUNC ldr_imm12                  @ ldr.w with a positive offset
        subs r0, #0x40
        ldr.w r0, [r0, #0x40]
        bx lr
        END ldr_imm12

        FUNC ldr_lsl                    @ register offset, shifted
        subs r0, #8
        movs r2, #2
        ldr.w r0, [r0, r2, lsl #2]
        bx lr
        END ldr_lsl

        FUNC ldrh_pre                   @ negative offset, written back
        adds r1, r0, #4
        ldrh r0, [r1, #-4]!
        bx lr
        END ldrh_pre

        FUNC ldr_post                   @ the base as it is, then the offset
        mov r1, r0
        ldr r0, [r1], #4
        bx lr
        END ldr_post

        FUNC str_imm5
        str r1, [r0]
        bx lr
        END str_imm5

        FUNC strh_imm5
        strh r1, [r0]
        bx lr
        END strh_imm5

        FUNC str_imm12
        subs r0, #0x40
        str.w r1, [r0, #0x40]
        bx lr
        END str_imm12

@ Stack instructions with SP pointed at a device (r0), each after a device
@ read in the same block; r1 and r2 are stored.
        .macro WITH_SP_AT name, insn
        FUNC \name
        mov r12, sp
        ldr r3, [r0]
        mov sp, r0
\name\()_at:
        \insn
        mov sp, r12
        bx lr
        END \name
        .endm
        WITH_SP_AT push_dev, "push {r1, r2}"
        WITH_SP_AT pop_dev, "pop {r1, r2}"
        WITH_SP_AT ldm_dev, "ldm.w sp, {r1, r2}"
        WITH_SP_AT ldrd_dev, "ldrd r1, r2, [sp]"
        WITH_SP_AT strd_dev, "strd r1, r2, [sp, #-8]!"
        WITH_SP_AT str_sp_dev, "str r1, [sp, #4]"
        WITH_SP_AT ldr_sp_dev, "ldr r1, [sp]"
        WITH_SP_AT stm_dev, "stm r0!, {r1, r2}"
        WITH_SP_AT push_twice_dev, "push {r1}; push {r2}"

        FUNC console_on
        push {r4, lr}
        CONSOLE_ON
        pop {r4, pc}
        END console_on

        .ltorg
