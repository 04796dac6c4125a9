// The fixed addresses of the memory map and the eight loader variables, all placed by the link
// (image/loader.ld). Only the addresses of the address symbols are meaningful: the compiler
// turns each into an immediate, so nothing here is computed or loaded at run time.
#pragma once

#include <stdint.h>

struct LzmaParams {
    uint32_t lc;      // literal context bits, 0..8
    uint32_t lp;      // literal position bits, 0..4
    uint32_t pb;      // position bits, 0..4
    uint32_t* probs;  // the probability table, stored once by the decoder's table set-up
};

extern "C" {
extern char KERNEL_LOAD_ADDR[];   // boot copy, then the decoded kernel and its entry
extern char LOADER_LINK_ADDR[];   // link address of the loader image
extern char PAYLOAD_START[];      // first byte of the LZMA-alone stream
extern char PAYLOAD_END[];        // one past the last byte of the stream and of the image
extern char LOADER_VARS_START[];  // PAYLOAD_END rounded up to 32
extern char LOADER_STACK_TOP[];   // top of the 8 KiB loader stack, base of the probability table
extern char UART_BASE[];          // uncached address of the UART
extern char __payload_size[];     // PAYLOAD_END - PAYLOAD_START
extern char __kernel_size_max[];  // LOADER_LINK_ADDR - KERNEL_LOAD_ADDR: the kernel area

// The loader variables, in their order from LOADER_VARS_START; start-up zeroes all eight.
extern uint32_t payload_remaining;      // payload bytes not yet consumed
extern const uint8_t* payload_cursor;   // next payload byte
extern LzmaParams lzma_params;          // words 3 to 6
extern uint32_t kernel_size;            // decoded size, from the stream header
extern uint8_t* kernel_load_addr;       // where the kernel is decoded and entered

// Messages (image/messages.S).
extern const char msg_empty[], msg_lp_print_fatal[], msg_banner[], msg_banner2[],
    msg_bad_properties[], msg_bad_kernel_size[], msg_system_halted[], msg_decompressing[], msg_done[], msg_failed[],
    msg_data_error[], msg_starting_kernel[];
}
