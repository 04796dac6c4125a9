/*
 * Link layout of the loader image and of the memory it uses at run time.
 *
 * The image runs at LOADER_LINK_ADDR: start-up code first (it is entered at the image's first
 * byte), then the routines, then the messages (each at a multiple of 4, zero filled), then the
 * payload at the next multiple of 4; nothing follows the payload. The loader variables, the stack
 * and the probability table lie above the image and outside it.
 *
 * Every address below reaches the code as an immediate (lui/addiu pairs resolved here), never as
 * a value computed or loaded at run time.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

KERNEL_LOAD_ADDR = 0x80060000;  /* the boot copy, later the decoded kernel and its entry */
LOADER_LINK_ADDR = 0x81800000;  /* where the loader runs */
UART_BASE        = 0xB8020000;  /* KSEG1 alias of the UART at physical 0x18020000 */
LOADER_STACK_SIZE = 8192;

SECTIONS
{
  . = LOADER_LINK_ADDR;
  .text : SUBALIGN(4) {
    KEEP(*(.text.entry))
    __startup_end = .;
    *(.text .text.*)
    . = ALIGN(4);
    __messages_start = .;
    KEEP(*(.messages))
    . = ALIGN(4);
    __messages_end = .;
    PAYLOAD_START = .;
    KEEP(*(.payload))
    PAYLOAD_END = .;
  } = 0

  /* The start-up copies whole words up to here, then the last 0 to 3 bytes one by one. */
  __copy_words_end = PAYLOAD_END & ~3;
  /* Derived sizes, so that the code gets them as immediates too. */
  __payload_size = PAYLOAD_END - PAYLOAD_START;
  __kernel_size_max = LOADER_LINK_ADDR - KERNEL_LOAD_ADDR;

  LOADER_VARS_START = ALIGN(PAYLOAD_END, 32);
  payload_remaining = LOADER_VARS_START + 0;
  payload_cursor    = LOADER_VARS_START + 4;
  lzma_params       = LOADER_VARS_START + 8;   /* lc, lp, pb, probs */
  kernel_size       = LOADER_VARS_START + 24;
  kernel_load_addr  = LOADER_VARS_START + 28;
  LOADER_VARS_END   = LOADER_VARS_START + 32;
  LOADER_STACK_TOP  = LOADER_VARS_END + LOADER_STACK_SIZE;

  /* The loader has no initialised or zeroed data of its own and no constants but its messages:
     anything landing here would be outside the image or in the wrong region. */
  .forbidden (NOLOAD) : {
    *(.data .data.* .sdata .sdata.* .rodata .rodata.* .bss .bss.* .sbss .sbss.* COMMON)
    *(.got .got.* .lit4 .lit8 .ctors .init_array .fini_array)
  }

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.gnu.attributes) *(.mdebug.*)
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.gcc_except_table)
  }
}

ASSERT(SIZEOF(.forbidden) == 0, "loader: data, constants or bss outside the message area")
ASSERT(startup == LOADER_LINK_ADDR, "loader: startup must be at the image's first byte")
ASSERT(LOADER_LINK_ADDR % 32 == 0, "loader: the link address must be a multiple of 32")
ASSERT(KERNEL_LOAD_ADDR % 0x1000 == 0, "loader: the kernel load address must be a multiple of 0x1000")
ASSERT(PAYLOAD_END - LOADER_LINK_ADDR <= LOADER_LINK_ADDR - KERNEL_LOAD_ADDR,
       "loader: the image is larger than 24772608 bytes, so the boot copy would reach the link copy")
