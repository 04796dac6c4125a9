// The firmware's payload decoder: the decoding core bound to the loader variables and the fixed
// addresses of the memory map. The table base and the output base are link-time constants; the
// core is expanded here, so its whole state lives in registers for the one call.
#include "decoder.h"

#include "layout.h"
#include "lzma_decoder.h"

extern "C" bool decode_payload() {
    uint32_t* const table = reinterpret_cast<uint32_t*>(LOADER_STACK_TOP);
    lzma_params.probs = table;

    // The boot flow refuses sizes the kernel area cannot hold; cutting the limit at the area's
    // end as well means no header can ever have the decoder write over the loader itself.
    const uint32_t area = reinterpret_cast<uint32_t>(__kernel_size_max);
    const uint32_t limit = kernel_size < area ? kernel_size : area;

    return lzma::decode(table, lzma_params.lc, lzma_params.lp, lzma_params.pb, payload_cursor,
                        payload_remaining, reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDR), limit);
}
