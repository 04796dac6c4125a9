// The host build of the decoding core as the backend of the behaviour tests.
#include "backend.h"

namespace lzmatest {

namespace {
class HostBackend : public Backend {
public:
    Outcome decode(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size, uint8_t fill,
                   bool want_table) override {
        return host_decode(props, body, kernel_size, fill, want_table);
    }
};
}  // namespace

Backend& backend() {
    static HostBackend b;
    return b;
}

}  // namespace lzmatest
