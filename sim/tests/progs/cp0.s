# Every form the simulator must see in the loader's code: CP0 moves of the
# modelled registers and of one it does not model, cache operations with a
# negative offset, sync and ehb. The emulator's own CP0 would give other
# values, so the results show where each value came from.
    .set noreorder
    .text
    .globl _start
_start:
    mtc0    $zero, $18              # WatchLo
    mtc0    $zero, $19              # WatchHi
    mtc0    $zero, $13              # Cause
    mfc0    $t0, $12                # Status
    li      $t1, 0x1000001F
    or      $t0, $t0, $t1
    xori    $t0, $t0, 0x1F
    mtc0    $t0, $12
    ehb
    mfc0    $t2, $16                # Config
    li      $t1, ~7
    and     $t2, $t2, $t1
    ori     $t2, $t2, 3
    mtc0    $t2, $16
    nop
    mtc0    $zero, $9               # Count
    mtc0    $zero, $11              # Compare
    ehb
    .globl  read_prid
read_prid:
    mfc0    $t3, $15, 1             # EBase: not modelled
    mfc0    $t4, $12                # Status again, as written
    .globl  overwritten
overwritten:
    mfc0    $t5, $16                # the test replaces this word
    li      $t6, 0x81800040
    cache   0x15, -32($t6)
    cache   0x10, -32($t6)
    sync
    nop
    b       .
     nop
