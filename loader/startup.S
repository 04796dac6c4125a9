/*
 * startup: the image's first instruction, entered by the board's boot loader wherever it placed
 * the image (normally KERNEL_LOAD_ADDR). Puts coprocessor 0 into a known state, moves the image
 * to LOADER_LINK_ADDR unless it already runs there, makes the caches agree with the copy, zeroes
 * the loader variables, sets the stack and jumps to loader_run at its link address.
 *
 * Until the final jump this code runs at an unknown address: it uses only PC-relative branches
 * and link-time constants, reads no memory but the boot copy, has no stack and calls nothing.
 * It writes only t0-t5, ra (the position probe), sp and t9 (the jump target); a0-a3, s0-s7, fp,
 * gp, k0 and k1 reach loader_run as the boot loader left them.
 */
#include "mips_asm.h"

	.section .text.entry, "ax", @progbits
	.set	noreorder
	.set	noat
	.globl	startup
	.type	startup, @function
startup:
	/* Disarm the watchpoint and clear pending software interrupts before anything else runs. */
	mtc0	$zero, CP0_WATCHLO
	mtc0	$zero, CP0_WATCHHI
	mtc0	$zero, CP0_CAUSE

	/* Kernel mode, normal level, interrupts off, CP0 usable: one Status write, so no
	   intermediate value (say, IE set with EXL clear) ever reaches the register. */
	mfc0	$t0, CP0_STATUS
	li	$t1, ST0_CU0 | ST0_KSU | ST0_ERL | ST0_EXL | ST0_IE
	or	$t0, $t0, $t1
	xori	$t0, $t0, ST0_KSU | ST0_ERL | ST0_EXL | ST0_IE
	mtc0	$t0, CP0_STATUS
	ehb

	/* KSEG0 cached write-back, every other Config bit kept. */
	mfc0	$t0, CP0_CONFIG
	li	$t1, ~CONF_K0_MASK
	and	$t0, $t0, $t1
	ori	$t0, $t0, CONF_CM_CACHABLE_WB
	mtc0	$t0, CP0_CONFIG
	nop

	/* Restart the timer with no compare match pending. */
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb

	/* Where are we? bal falls through to 1:, leaving its run address in ra. */
	bal	1f
	 nop
1:	la	$t1, 1b
	subu	$t0, $ra, $t1			/* displacement = run - link, mod 2^32 */
	beqz	$t0, .Lzero_vars		/* already at the link address: nothing to move */
	 nop

	/* Copy the whole words, lowest first. The source is the destination plus the displacement;
	   the signed compare is safe because both ends lie in KSEG0. The image is never empty, so
	   the test can follow the first word. */
	la	$t1, LOADER_LINK_ADDR
	la	$t2, __copy_words_end
.Lcopy_word:
	addu	$t3, $t1, $t0
	lw	$t4, 0($t3)
	addiu	$t1, $t1, 4
	slt	$t5, $t1, $t2
	bnez	$t5, .Lcopy_word
	 sw	$t4, -4($t1)

	/* Then the 0 to 3 bytes after the last whole word; nothing past the image is read. */
	la	$t2, PAYLOAD_END
	b	.Lcopy_byte_test
	 nop
.Lcopy_byte:
	addu	$t3, $t1, $t0
	lbu	$t4, 0($t3)
	sb	$t4, 0($t1)
	addiu	$t1, $t1, 1
.Lcopy_byte_test:
	bne	$t1, $t2, .Lcopy_byte
	 nop

	/* The copy is data so far: push it out of the D-cache and drop stale I-cache lines, so
	   that instruction fetches at the link address see it. Both ends are 32-byte aligned by
	   the link, so every line of the copy, the alignment gap's included, is covered. */
	la	$t1, LOADER_LINK_ADDR
	la	$t2, LOADER_VARS_START
	beq	$t1, $t2, .Lcache_done
	 nop
.Lcache_line:
	cache	Hit_Writeback_Inv_D, 0($t1)
	addiu	$t1, $t1, CACHE_LINE_SIZE
	bne	$t1, $t2, .Lcache_line
	 cache	Hit_Invalidate_I, -CACHE_LINE_SIZE($t1)
.Lcache_done:
	sync

	/* The boot flow relies on every loader variable starting at zero, copied or not. */
.Lzero_vars:
	la	$t1, LOADER_VARS_START
	la	$t2, LOADER_VARS_END
.Lzero_word:
	beq	$t1, $t2, .Lzero_done
	 nop
	sw	$zero, 0($t1)
	b	.Lzero_word
	 addiu	$t1, $t1, 4
.Lzero_done:

	/* o32: leave the 16-byte argument save area above sp to loader_run. */
	la	$sp, LOADER_STACK_TOP - 16

	/* An absolute jump lands in the link copy whatever the start address was. */
	la	$t9, loader_run
	jr	$t9
	 nop
	.size	startup, . - startup
