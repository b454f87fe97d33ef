@ The exception model on exact instructions: every fault with a handler of
@ its own, an SVCall handler told by r0 what to do, NMI and IRQ handlers that
@ count and log their entries in RAM, and thread code on PSP or with its
@ masks being lifted.
        .include "common.inc"
        .fpu fpv4-sp-d16

        .section .vectors, "a"
        .word 0x20002000
        .word Reset_Handler
        .word NMI_Handler
        .word HardFault_Handler
        .word MemManage_Handler
        .word BusFault_Handler
        .word UsageFault_Handler
        .rept 4
        .word Other_Handler
        .endr
        .word SVC_Handler
        .word Other_Handler
        .word Other_Handler
        .word Other_Handler             @ PendSV
        .word Other_Handler             @ SysTick
        .word IRQ_Handler               @ IRQ 0
        .word IRQ_Handler               @ IRQ 1
        .word 0x00000200                @ IRQ 2: no Thumb address

        .bss
        .balign 4
        .global svc_count, svc_lr, nmi_count, nmi_hold, irq_log, irq_log_end
svc_count:   .word 0
svc_lr:      .word 0
nmi_count:   .word 0
nmi_hold:    .word 0
irq_log:     .space 32                  @ pairs: IPSR, stacked PC
irq_log_end: .word 0                    @ the next free pair

        .text
        HANDLER MemManage_Handler
        HANDLER BusFault_Handler
        HANDLER UsageFault_Handler
        HANDLER Other_Handler

        FUNC Reset_Handler
        b .
        END Reset_Handler

@ HardFault: with r0 = 4 an svc, which nothing can take here; else a trap.
        FUNC HardFault_Handler
        cmp r0, #4
        bne hardfault_trap
hardfault_svc:
        svc #0
hardfault_trap:
        b .
        END HardFault_Handler

@ SVCall: counts and keeps LR; then by r0: 1 svc again, 2 returns with the
@ reserved EXC_RETURN 0xFFFFFFF5, 3 returns with SP where nothing is mapped,
@ 5 an undefined instruction, 6 puts r1 in s0; else returns.
        FUNC SVC_Handler
        ldr r2, =svc_count
        ldr r3, [r2]
        adds r3, #1
        str r3, [r2]
        str lr, [r2, #4]
        cmp r0, #1
        bne 1f
svc_nested:
        svc #0
1:      cmp r0, #2
        bne 2f
        ldr lr, =0xFFFFFFF5
svc_bad_return:
        bx lr
2:      cmp r0, #3
        bne 3f
        ldr r1, =0x30000000
        mov sp, r1
svc_unreadable_return:
        bx lr
3:      cmp r0, #5
        bne 4f
svc_udf:
        udf #1
4:      cmp r0, #6
        bne 5f
svc_fp:
        vmov s0, r1
5:      bx lr
        END SVC_Handler

@ NMI: counts, and holds while nmi_hold is not zero.
        FUNC NMI_Handler
        ldr r2, =nmi_count
        ldr r1, [r2]
        adds r1, #1
        str r1, [r2]
1:      ldr r1, [r2, #4]
        cmp r1, #0
        bne 1b
        bx lr
        END NMI_Handler

@ Device interrupts: log IPSR and the stacked return address (on MSP).
        FUNC IRQ_Handler
        ldr r2, =irq_log_end
        ldr r3, [r2]
        cmp r3, #0
        it eq
        ldreq r3, =irq_log
        mrs r1, ipsr
        str r1, [r3], #4
        ldr r1, [sp, #24]
        str r1, [r3], #4
        str r3, [r2]
        bx lr
        END IRQ_Handler

@ Thread code.
        FUNC svc_call                   @ r0: what SVC_Handler does
        svc #0
svc_after:
        bx lr
        END svc_call

        FUNC spin                       @ counts in r0 for ever
1:      adds r0, #1
        b 1b
        END spin

@ On PSP (r0: its top): svc, and return SP as the thread sees it after the svc.
        FUNC psp_svc
        msr psp, r0
        movs r1, #2
        msr control, r1                 @ SPSEL: thread mode on PSP
        isb
        movs r0, #0
        svc #0
psp_after:
        mov r0, sp
        movs r1, #0
        msr control, r1
        isb
        bx lr
        END psp_svc

@ Lifts the masks one by one (r0 = 0): PRIMASK, BASEPRI, FAULTMASK.
@ s0 = r0 across an svc that does r2 (SVC_Handler's r0) with r1; returns s0.
        FUNC fp_svc
        vmov s0, r0
        mov r0, r2
        svc #0
        vmov r0, s0
        bx lr
        END fp_svc

        FUNC unmask
        nop
        cpsie i
after_cpsie:
        msr basepri, r0
after_basepri:
        cpsie f
after_faultmask:
        nop
        bx lr
        END unmask

        FUNC fault_udf
        cmp r0, r0
udf_at: udf #0
        END fault_udf

        FUNC fault_read                 @ r0: address
read_at:
        ldr r0, [r0]
        bx lr
        END fault_read

        FUNC fault_write                @ r0: address
write_at:
        str r0, [r0]
        bx lr
        END fault_write

        FUNC fault_jump                 @ r0: target
        bx r0
        END fault_jump
