// The firmware's payload decoder: the decoding core bound to the loader variables and the fixed
// addresses of the memory map. The table base and the output base are link-time constants; the
// core is expanded here, so its whole state lives in registers for the one call.
#include "decoder.h"

#include "layout.h"
#include "lzma_decoder.h"

extern "C" bool decode_payload() {
    uint32_t* const table = reinterpret_cast<uint32_t*>(LOADER_STACK_TOP);
    lzma_params.probs = table;

    // kernel_size is trusted by the boot flow; cutting the limit at the kernel area's end keeps a
    // bad header from decoding over the loader itself, and keeps the output end from wrapping.
    const uint32_t area = static_cast<uint32_t>(LOADER_LINK_ADDR - KERNEL_LOAD_ADDR);
    const uint32_t limit = kernel_size < area ? kernel_size : area;

    return lzma::decode(table, lzma_params.lc, lzma_params.lp, lzma_params.pb, payload_cursor,
                        payload_remaining, reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDR), limit);
}
