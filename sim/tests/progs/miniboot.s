# A miniature self-relocating loader, linked at 0x81800000 and started by the
# boot loader at 0x80060000: CP0 set-up, a position probe, the copy to the
# link address, cache maintenance over the copy, main in the copy prints a
# line, writes a small kernel at the load address, cleans the caches over it
# and jumps to it with a0..a3 (and s0..s7, gp, fp) as it was given them.
    .set noreorder
    .text
    .globl _start
_start:
    mtc0    $zero, $18
    mtc0    $zero, $19
    mtc0    $zero, $13
    mfc0    $t0, $12
    li      $t1, 0x1000001F
    or      $t0, $t0, $t1
    xori    $t0, $t0, 0x1F
    mtc0    $t0, $12
    ehb
    mfc0    $t0, $16
    li      $t1, ~7
    and     $t0, $t0, $t1
    ori     $t0, $t0, 3
    mtc0    $t0, $16
    nop
    mtc0    $zero, $9
    mtc0    $zero, $11
    ehb
    bal     probe
     nop
probe:
    la      $t0, probe
    subu    $t0, $ra, $t0
    beqz    $t0, relocated
     nop
    la      $t1, _start
    la      $t2, image_end
copy:
    addu    $t3, $t1, $t0
    lw      $t4, 0($t3)
    sw      $t4, 0($t1)
    addiu   $t1, $t1, 4
    bne     $t1, $t2, copy
     nop
    la      $t1, _start
flush:
    cache   0x15, 0($t1)
    cache   0x10, 0($t1)
    addiu   $t1, $t1, 32
    bne     $t1, $t2, flush
     nop
    sync
relocated:
    la      $sp, stack_top - 16
    la      $t9, main
    jr      $t9
     nop

    .globl  main
main:
    la      $t5, msg
    lui     $t7, 0xB802
putc:
    lb      $t6, 0($t5)
    beqz    $t6, printed
     nop
1:  lw      $t8, 0x14($t7)
    andi    $t8, $t8, 0x20
    beqz    $t8, 1b
     nop
    sw      $t6, 0($t7)
    b       putc
     addiu  $t5, $t5, 1
printed:
    la      $t0, kernel
    la      $t1, kernel_end
    lui     $t2, 0x8006
2:  lw      $t3, 0($t0)
    sw      $t3, 0($t2)
    addiu   $t0, $t0, 4
    bne     $t0, $t1, 2b
     addiu  $t2, $t2, 4
    lui     $t2, 0x8006
    cache   0x15, 0($t2)
    cache   0x10, 0($t2)
    sync
    lui     $t9, 0x8006
    jr      $t9
     nop

# The kernel: position-independent, prints "K" and halts.
kernel:
    lui     $t7, 0xB802
    li      $t8, 0x4B
    sw      $t8, 0($t7)
    b       .
     nop
kernel_end:

msg:
    .asciz  "OK\n"
    .balign 32
image_end:
    .space  256
stack_top:
