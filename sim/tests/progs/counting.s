# Loops, filled and annulled delay slots, calls and returns, a skipped CP0
# move and cache operations: everything that ends a block early or cuts one
# short. Ends by falling into a branch to itself.
    .set noreorder
    .text
    .globl _start
_start:
    li      $s0, 5
outer:
    li      $s1, 3
inner:
    addiu   $s1, $s1, -1
    bnez    $s1, inner
     addiu  $s2, $s2, 1
    jal     leaf
     nop
    addiu   $s0, $s0, -1
    beql    $s0, $zero, done        # taken once: its delay slot runs once
     addiu  $s3, $s3, 1
    b       outer
     addiu  $s4, $s4, 1
done:
    mfc0    $t0, $12, 0
    li      $t1, 4
1:  cache   0x15, 0($t1)
    addiu   $t1, $t1, -1
    bgtz    $t1, 1b
     nop
    nop
    .globl  spin
spin:
    b       spin
     nop

leaf:
    jr      $ra
     addiu  $s5, $s5, 1
