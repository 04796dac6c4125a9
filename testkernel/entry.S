/* Test kernel entry: keeps the four argument registers and runs on a stack of its own. */
	.section .text.entry, "ax", @progbits
	.set	noreorder
	.globl	kernel_entry
kernel_entry:
	la	$sp, kernel_stack_top - 16
	la	$t9, kernel_main
	jalr	$t9
	 nop
1:	b	1b
	 nop
