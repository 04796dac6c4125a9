/*
 * loader_run: entered by the start-up's jump with the boot loader's a0..a3 and sp at
 * LOADER_STACK_TOP - 16. Keeps the registers the kernel must receive, runs the boot flow and
 * hands off to the kernel. The 16-byte argument save area above the entry sp is left untouched.
 */
	.section .text.loader_run, "ax", @progbits
	.set	noreorder
	.set	noat

	/* Frame: the o32 outgoing argument area for boot_flow, then a0-a3, s0-s7, fp and ra. */
	FRAME = 16 + 14 * 4		/* 72, keeping sp 8-byte aligned */

	.globl	loader_run
	.type	loader_run, @function
loader_run:
	addiu	$sp, $sp, -FRAME
	sw	$a0, 16($sp)
	sw	$a1, 20($sp)
	sw	$a2, 24($sp)
	sw	$a3, 28($sp)
	sw	$s0, 32($sp)
	sw	$s1, 36($sp)
	sw	$s2, 40($sp)
	sw	$s3, 44($sp)
	sw	$s4, 48($sp)
	sw	$s5, 52($sp)
	sw	$s6, 56($sp)
	sw	$s7, 60($sp)
	sw	$fp, 64($sp)
	sw	$ra, 68($sp)

	jal	boot_flow		/* returns only with the kernel in place */
	 nop

	lw	$a0, 16($sp)
	lw	$a1, 20($sp)
	lw	$a2, 24($sp)
	lw	$a3, 28($sp)
	lw	$s0, 32($sp)
	lw	$s1, 36($sp)
	lw	$s2, 40($sp)
	lw	$s3, 44($sp)
	lw	$s4, 48($sp)
	lw	$s5, 52($sp)
	lw	$s6, 56($sp)
	lw	$s7, 60($sp)
	lw	$fp, 64($sp)
	lw	$ra, 68($sp)

	/* Into the kernel through t9, as o32 has it for a routine entered through a pointer. */
	lui	$t9, %hi(kernel_load_addr)
	lw	$t9, %lo(kernel_load_addr)($t9)
	jr	$t9
	 addiu	$sp, $sp, FRAME
	.size	loader_run, . - loader_run
