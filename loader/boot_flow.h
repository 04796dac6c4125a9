// The boot flow: from the start-up's jump to the kernel's first instruction.
//
// loader_run keeps the boot loader's a0..a3 (and s0..s7, fp, ra), announces the loader, reads
// the payload's 13-byte header, decodes the body to KERNEL_LOAD_ADDR, writes the kernel's
// lines back from the data cache and invalidates them in the instruction cache, and jumps to
// the kernel through t9 with a0..a3 restored and sp at LOADER_STACK_TOP - 16. A bad header or
// a data error prints its message and ends in system_halt. Nothing here returns.
#pragma once

#include <stdint.h>

extern "C" {
[[noreturn]] void loader_run(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// Everything between the register save and the jump (loader_run.S); returns only once the
// kernel is in place and written back.
void boot_flow();

// The byte at payload_cursor, zero-extended; advances the cursor and counts payload_remaining
// down. Does not check that a byte is left: the header is the only use, and the build refuses
// payloads shorter than it.
uint32_t payload_next_byte();

// Prints "\nSystem halted!\n" and spins until the board is reset.
[[noreturn]] void system_halt();
}
