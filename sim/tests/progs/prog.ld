/* Test programs: everything in one loadable segment at LOAD_ADDR, given on
   the command line with --defsym, as the boot loader expects of a boot file. */
ENTRY(_start)
PHDRS { image PT_LOAD FLAGS(7); }
SECTIONS {
    . = LOAD_ADDR;
    .text : { *(.text*) *(.rodata*) *(.data*) *(.bss*) } :image
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) }
}
