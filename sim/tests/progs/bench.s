# A speed benchmark shaped like a decoder's inner loop: short blocks, taken
# branches, loads and stores, 100 million instructions in all.
    .set noreorder
    .text
    .globl _start
_start:
    li      $s0, 10000000
    lui     $s1, 0x8100
1:  lw      $t0, 0($s1)
    addu    $t1, $t1, $t0
    andi    $t2, $s0, 0xFF
    sltiu   $t3, $t2, 0x80
    beqz    $t3, 2f
     sw     $t1, 4($s1)
    addiu   $t4, $t4, 1
2:  addiu   $s0, $s0, -1
    bnez    $s0, 1b
     nop
    b       .
     nop
