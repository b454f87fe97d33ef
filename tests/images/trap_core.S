@ Instructions that fault on a Cortex-M4 where the emulator would run them:
@ FP ones while CPACR keeps the FPU off, divisions by zero under
@ CCR.DIV_0_TRP, unaligned accesses. Each routine runs one instruction
@ before the one that may fault (its label), then returns r0.
        .include "common.inc"
        .fpu fpv4-sp-d16
        VECTORS

        .global Reset_Handler
        .type Reset_Handler, %function
Reset_Handler:
        b .
        .size Reset_Handler, . - Reset_Handler

@ r0 + r0 in single precision.
        FUNC fp_add
        movs r2, #0
fp_at:  vmov s0, r0
        vadd.f32 s0, s0, s0
        vmov r0, s0
        bx lr
        END fp_add

        FUNC div_u
        movs r2, #0
udiv_at: udiv r0, r0, r1
        bx lr
        END div_u

        FUNC div_s
        movs r2, #0
sdiv_at: sdiv r0, r0, r1
        bx lr
        END div_s

@ Loads and stores at r0; stores write r1.
        FUNC load_word
        movs r2, #0
ldr_at: ldr r0, [r0]
        bx lr
        END load_word

        FUNC load_half
        movs r2, #0
ldrh_at: ldrh.w r0, [r0, #2]
        bx lr
        END load_half

        FUNC load_byte
        movs r2, #0
ldrb_at: ldrb r0, [r0]
        bx lr
        END load_byte

        FUNC store_word
        movs r2, #0
str_at: str r1, [r0, r2]
        movs r0, #0
        bx lr
        END store_word

        FUNC load_multiple
        movs r2, #0
ldm_at: ldm r0, {r0, r1}
        add r0, r1
        bx lr
        END load_multiple

        FUNC store_dual
        movs r2, #0
strd_at: strd r1, r1, [r0, #8]
        movs r0, #0
        bx lr
        END store_dual

        FUNC load_exclusive
        movs r2, #0
ldrex_at: ldrex r0, [r0]
        bx lr
        END load_exclusive

@ r0 / r1 when r0 is not zero, inside an IT block.
        FUNC div_if
        cmp r0, #0
        it ne
divif_at: udivne r0, r0, r1
        bx lr
        END div_if

@ The same in a loop: r2 times r0 / r1, summed in r3, returned.
        FUNC div_if_loop
        movs r3, #0
1:      cmp r0, #0
        itt ne
        udivne r4, r0, r1
        addne r3, r4
        subs r2, #1
        bne 1b
        mov r0, r3
        bx lr
        END div_if_loop

@ Stores r1 at r0 (a control register), then r2 / r3 in the next block.
        FUNC set_then_divide
        str r1, [r0]
        isb
set_div_at: udiv r0, r2, r3
        bx lr
        END set_then_divide
