# One way to stop per entry; the test starts at each label.
    .set noreorder
    .text
    .globl _start
_start:
    .globl  f_syscall
f_syscall:
    nop
    .globl  f_syscall_at
f_syscall_at:
    syscall
    .globl  f_break
f_break:
    nop
    .globl  f_break_at
f_break_at:
    break
    .globl  f_reserved
f_reserved:
    nop
    .globl  f_reserved_at
f_reserved_at:
    .word   0xFC000000
    .globl  f_unaligned
f_unaligned:
    lui     $t1, 0x8000
    .globl  f_unaligned_at
f_unaligned_at:
    lw      $t2, 2($t1)
    addiu   $t3, $t3, 1
    addiu   $t3, $t3, 1
    b       .
     nop
    .globl  f_beyond_ram
f_beyond_ram:
    lui     $t1, 0x8400             # the first byte past 64 MiB
    addiu   $t3, $t3, 1
    .globl  f_beyond_ram_at
f_beyond_ram_at:
    lw      $t2, 0($t1)
    addiu   $t3, $t3, 1
    b       .
     nop
    .globl  f_device
f_device:
    lui     $t1, 0xB800             # SoC registers that the board lacks
    .globl  f_device_at
f_device_at:
    sw      $t2, 0x60($t1)
    b       .
     nop
    .globl  f_fetch
f_fetch:
    lui     $t1, 0x8400
    jr      $t1
     nop
    .globl  f_kseg2
f_kseg2:
    lui     $t1, 0xC000             # mapped segment, no TLB entry
    .globl  f_kseg2_at
f_kseg2_at:
    lw      $t2, 0($t1)
    b       .
     nop
    .globl  f_overflow
f_overflow:
    li      $t1, 0x7FFFFFFF
    addiu   $t2, $t1, 1             # no trap
    .globl  f_overflow_at
f_overflow_at:
    addi    $t2, $t1, 1
    b       .
     nop
    .globl  f_misaligned_jump
f_misaligned_jump:
    lui     $t1, 0x8006
    ori     $t1, $t1, 2
    jr      $t1
     nop
    .globl  f_jump_self
f_jump_self:
    nop
    .globl  f_jump_self_at
f_jump_self_at:
    j       f_jump_self_at
     nop
