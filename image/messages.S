/*
 * The message area: every text the loader prints, each NUL-terminated string starting at a
 * multiple of 4 with zero bytes up to the next one. It follows the routines and precedes the
 * payload (image/loader.ld).
 */
	.section .messages, "a", @progbits

	.macro	message name, text
	.balign	4, 0
	.globl	\name
	.type	\name, @object
\name:
	.asciz	"\text"
	.size	\name, . - \name
	.endm

	/* A run of one NUL: the end-of-format marker that the formatter hands to the console. */
	message	msg_empty, ""
	message	msg_lp_print_fatal, "fatal error in lp_Print!"
	message	msg_banner, "\n\nVelmora kernel loader for AR7XXX/AR9XXX\n"
	message	msg_banner2, "Self-relocating LZMA boot image, payload decoded in place\n"
	message	msg_bad_properties, "Incorrect LZMA stream properties!\n"
	/* Our own: a header size the kernel area cannot hold, or the "size unknown" marker. */
	message	msg_bad_kernel_size, "Incorrect kernel size %u in LZMA stream header!\n"
	message	msg_system_halted, "\nSystem halted!\n"
	message	msg_decompressing, "Decompressing kernel... "
	message	msg_done, "done!\n"
	message	msg_failed, "failed, "
	message	msg_data_error, "data error!\n"
	message	msg_starting_kernel, "Starting kernel at %08x...\n\n"
	.balign	4, 0
