/*
 * Placeholder boot flow: stops the processor at loader_run's own address, so the state that
 * start-up hands over can be inspected. Replaced by the real boot flow.
 */
	.section .text.loader_run, "ax", @progbits
	.set	noreorder
	.globl	loader_run
	.type	loader_run, @function
loader_run:
	b	loader_run
	 nop
	.size	loader_run, . - loader_run
