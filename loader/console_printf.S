/*
 * console_printf(format, ...): an o32 caller reserves a 16-byte home area for
 * a0..a3 directly below its stack arguments, so storing a1..a3 there lays
 * every argument after the format out as consecutive words. lp_Print is
 * entered with ra untouched and returns straight to our caller.
 */
	.section .text.console_printf, "ax", @progbits
	.set	noreorder
	.globl	console_printf
	.type	console_printf, @function
console_printf:
	sw	$a1, 4($sp)
	sw	$a2, 8($sp)
	sw	$a3, 12($sp)
	j	lp_Print
	 addiu	$a1, $sp, 4
	.size	console_printf, . - console_printf
