# Routines for the call facility, linked like the loader image: code, then a
# payload that must not be scanned as code, and the stack's top.
    .set noreorder
    .text
    .globl  _start
_start:
    b       .
     nop

# sum6(a, b, c, d, e, f): o32 puts e and f at sp+16 and sp+20.
    .globl  sum6
    .type   sum6, @function
sum6:
    addu    $v0, $a0, $a1
    addu    $v0, $v0, $a2
    addu    $v0, $v0, $a3
    lw      $t0, 16($sp)
    addu    $v0, $v0, $t0
    lw      $t0, 20($sp)
    jr      $ra
     addu   $v0, $v0, $t0
    .size   sum6, . - sum6

    .globl  read_status
    .type   read_status, @function
read_status:
    mfc0    $v0, $12
    jr      $ra
     nop
    .size   read_status, . - read_status

# twice(n): n calls of leaf, to split a profile between two routines.
    .globl  twice
    .type   twice, @function
twice:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    sw      $s0, 16($sp)
    move    $s0, $a0
1:  jal     leaf
     nop
    addiu   $s0, $s0, -1
    bnez    $s0, 1b
     nop
    lw      $s0, 16($sp)
    lw      $ra, 20($sp)
    jr      $ra
     addiu  $sp, $sp, 24
    .size   twice, . - twice

    .globl  leaf
    .type   leaf, @function
leaf:
    addiu   $v0, $v0, 1
    jr      $ra
     nop
    .size   leaf, . - leaf

    .globl  hang
    .type   hang, @function
hang:
    b       hang
     nop
    .size   hang, . - hang

    .globl  PAYLOAD_START
PAYLOAD_START:
    mfc0    $t0, $12                # data that looks like code
    sync
    .space  64
    .balign 32
    .space  1024
    .globl  LOADER_STACK_TOP
LOADER_STACK_TOP:
