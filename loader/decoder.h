// The payload decoder: decompresses the LZMA body of the payload straight into the kernel area.
//
// Reads: lzma_params.lc/lp/pb, the input window payload_cursor .. payload_cursor +
// payload_remaining (as the header reading left it), kernel_size.
// Writes: lzma_params.probs (once, = LOADER_STACK_TOP), the probability table from
// LOADER_STACK_TOP upward (1846 + (768 << (lc + lp)) 32-bit cells), and at most kernel_size output
// bytes from KERNEL_LOAD_ADDR, each once, in ascending order. No other loader variable.
// Never reads at or past the input end, never writes output at or past kernel_size, and never
// writes at or above LOADER_LINK_ADDR: the output limit is also cut at the end of the kernel area.
// Prints nothing and calls nothing.
//
// Returns true on success, false on the data error (input used up, a distance beyond the output
// so far, a short rep before any output, or the final range check). After a data error the bytes
// written so far stay in place.
#pragma once

extern "C" bool decode_payload();
