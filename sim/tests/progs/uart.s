# Console output the way the loader sends it: poll LSR for THRE, one 32-bit
# store of the sign-extended character to THR, poll again. Then one byte store
# to THR, a form the loader must never use.
    .set noreorder
    .text
    .globl _start
_start:
    la      $s0, text
    lui     $s1, 0xB802
next:
    lb      $t0, 0($s0)
    beqz    $t0, done
     nop
    .globl  poll_before
poll_before:
    lw      $t1, 0x14($s1)
    andi    $t1, $t1, 0x20
    beqz    $t1, poll_before
     nop
    .globl  store
store:
    sw      $t0, 0($s1)
    .globl  poll_after
poll_after:
    lw      $t1, 0x14($s1)
    andi    $t1, $t1, 0x20
    beqz    $t1, poll_after
     nop
    b       next
     addiu  $s0, $s0, 1
done:
    li      $t0, 0x41
    .globl  byte_store
byte_store:
    sb      $t0, 3($s1)
    b       .
     nop
text:
    .byte   0x48, 0x80, 0xFF, 0x0A, 0
