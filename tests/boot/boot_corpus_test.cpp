// A kernel of this build's size: p2 of the corpus (15,931,149 bytes of real MIPS big-endian
// code and data), compressed and linked by the build's own tools, booted from the boot ELF.
#include <gtest/gtest.h>

#include "board.h"
#include "image_builder.h"

using namespace boardsim;
using namespace testsupport;

TEST(BootCorpus, RealSizedKernelBootsAndArrivesIntact) {
    const std::string kernel_path = CORPUS_DIR "/p2.bin";
    const ImagePaths img = build_image_from_kernel(kernel_path, "p2");
    const std::vector<uint8_t> kernel = read_file(kernel_path);
    ASSERT_EQ(kernel.size(), 15931149u);

    const std::array<uint32_t, 4> args = {0x11, 0x22, 0x33, 0x44};
    Board b;
    b.load_link_elf(img.link_elf, false);
    b.load_boot_elf(img.elf, std::nullopt, args);
    b.instrument_loader(0x80060000);
    const StopInfo s = b.run(4'000'000'000ull);
    ASSERT_EQ(s.kind, StopKind::Handoff) << s.describe() << "\n" << b.console();
    EXPECT_EQ(s.pc, 0x80060000u);
    EXPECT_EQ(s.r(reg::t9), 0x80060000u);
    EXPECT_EQ(s.r(reg::sp), b.symbol("LOADER_STACK_TOP") - 16);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.r(reg::a0 + i), args[i]);
    EXPECT_NE(b.console().find("Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r"),
              std::string::npos) << b.console();
    EXPECT_TRUE(b.read(0x80060000, static_cast<uint32_t>(kernel.size())) == kernel) << "decoded kernel differs";
    EXPECT_EQ(b.read_u32(b.symbol("kernel_size")), kernel.size());
    // Every line of the kernel area was written back: 497,849 lines, D then I.
    EXPECT_EQ(b.event_count(EventKind::Cache), 2 * ((b.symbol("LOADER_VARS_START") - 0x81800000) / 32) + 2 * 497849u);
}
