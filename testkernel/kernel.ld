/* The test kernel: a raw image linked to run at the kernel load address, entered at its first byte. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)
SECTIONS
{
  . = 0x80060000;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
  } = 0
  kernel_image_end = .;
  .bss (NOLOAD) : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  . = ALIGN(16);
  . += 4096;
  kernel_stack_top = .;
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.gnu.attributes) *(.mdebug.*)
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
  }
}
