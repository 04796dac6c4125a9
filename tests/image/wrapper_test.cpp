// The boot ELF wrapper, byte for byte: headers, the image, the three string/symbol tables and
// the section header table at their fixed places, and the rules that tie them together.
#include <gtest/gtest.h>

#include "image_builder.h"

using namespace testsupport;

namespace {

// Reads a big-endian field of 1 to 4 bytes; a field past the end of the file throws instead of
// reading on.
uint32_t be(const std::vector<uint8_t>& f, size_t off, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | f.at(off + i);
    return v;
}

struct Field {
    const char* name;
    size_t offset;
    int size;
    uint32_t value;
};

class Wrapper : public ::testing::Test {
protected:
    void SetUp() override {
        const ImagePaths img = test_image();
        file = read_file(img.elf);
        image = read_file(img.bin);
        syms = elf_symbols(img.link_elf);
        size = static_cast<uint32_t>(image.size());
        symtab = (0x1000 + size + 3) & ~3u;
        strtab = symtab + 96;
        shstrtab = strtab + 81;
        shoff = (shstrtab + 33 + 3) & ~3u;
    }
    void expect_fields(const std::vector<Field>& fields) {
        for (const Field& f : fields)
            EXPECT_EQ(be(file, f.offset, f.size), f.value) << f.name << " at 0x" << std::hex << f.offset;
    }
    void expect_zero(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) ASSERT_EQ(file.at(i), 0) << "padding byte at 0x" << std::hex << i;
    }
    std::vector<uint8_t> file, image;
    std::map<std::string, uint32_t> syms;
    uint32_t size = 0, symtab = 0, strtab = 0, shstrtab = 0, shoff = 0;
    const uint32_t load = 0x80060000;
};

TEST_F(Wrapper, ImageSizeFollowsTheLink) {
    EXPECT_EQ(syms.at("KERNEL_LOAD_ADDR"), load);
    EXPECT_EQ(size, syms.at("PAYLOAD_END") - syms.at("LOADER_LINK_ADDR"));
    // Five section headers of 40 bytes end the file.
    EXPECT_EQ(file.size(), shoff + 200u);
}

TEST_F(Wrapper, ElfAndProgramHeader) {
    // Expected values describe a big-endian MIPS executable with one readable and executable
    // segment. Entry and segment both use the load address, not the address the loader is linked
    // at.
    expect_fields({
        {"magic", 0x00, 4, 0x7F454C46}, {"class", 0x04, 1, 1}, {"data", 0x05, 1, 2},
        {"ident version", 0x06, 1, 1}, {"OS/ABI", 0x07, 1, 0}, {"ABI version", 0x08, 1, 0},
        {"e_type", 0x10, 2, 2}, {"e_machine", 0x12, 2, 8}, {"e_version", 0x14, 4, 1},
        {"e_entry", 0x18, 4, load}, {"e_phoff", 0x1C, 4, 0x34}, {"e_shoff", 0x20, 4, shoff},
        {"e_flags", 0x24, 4, 0}, {"e_ehsize", 0x28, 2, 52}, {"e_phentsize", 0x2A, 2, 32},
        {"e_phnum", 0x2C, 2, 1}, {"e_shentsize", 0x2E, 2, 40}, {"e_shnum", 0x30, 2, 5},
        {"e_shstrndx", 0x32, 2, 4},
        {"p_type", 0x34, 4, 1}, {"p_offset", 0x38, 4, 0x1000}, {"p_vaddr", 0x3C, 4, load},
        {"p_paddr", 0x40, 4, load}, {"p_filesz", 0x44, 4, size}, {"p_memsz", 0x48, 4, size},
        {"p_flags", 0x4C, 4, 5}, {"p_align", 0x50, 4, 0x1000},
    });
    expect_zero(0x09, 0x10);
    // The program header ends at 0x34 + 32 = 0x54; from there to the image everything is padding.
    expect_zero(0x54, 0x1000);
}

TEST_F(Wrapper, ImageAtOffset0x1000ThenTables) {
    ASSERT_GE(file.size(), 0x1000u + size);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + 0x1000));
    expect_zero(0x1000 + size, symtab);
    const std::string strs(file.begin() + strtab, file.begin() + strtab + 81);
    // The explicit length keeps the embedded NULs. Names start at 1, 9, 0x21 and 0x3A, the offsets
    // the symbol table test expects.
    EXPECT_EQ(strs, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81));
    const std::string shstrs(file.begin() + shstrtab, file.begin() + shstrtab + 33);
    EXPECT_EQ(shstrs, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
    expect_zero(shstrtab + 33, shoff);
}

TEST_F(Wrapper, SymbolTable) {
    struct Sym { const char* what; uint32_t name, value, size, info, other, shndx; };
    // Info 0x03 is a local section symbol and 0x10 a global one without a type. The size symbol
    // has section 0xFFF1, an absolute value, because its value is a byte count and not an address.
    const Sym want[6] = {
        {"null", 0, 0, 0, 0, 0, 0},
        {".text section symbol", 0, load, 0, 0x03, 0, 1},
        {"startup", 0x01, load, 0, 0x10, 0, 1},
        {"_binary_loader_bin_size", 0x09, size, 0, 0x10, 0, 0xFFF1},
        {"_binary_loader_bin_start", 0x21, load, 0, 0x10, 0, 1},
        {"_binary_loader_bin_end", 0x3A, load + size, 0, 0x10, 0, 1},
    };
    for (int i = 0; i < 6; ++i) {
        const size_t e = symtab + 16 * i;
        SCOPED_TRACE(want[i].what);
        EXPECT_EQ(be(file, e, 4), want[i].name);
        EXPECT_EQ(be(file, e + 4, 4), want[i].value);
        EXPECT_EQ(be(file, e + 8, 4), want[i].size);
        EXPECT_EQ(be(file, e + 12, 1), want[i].info);
        EXPECT_EQ(be(file, e + 13, 1), want[i].other);
        EXPECT_EQ(be(file, e + 14, 2), want[i].shndx);
    }
}

TEST_F(Wrapper, SectionHeaderTable) {
    // Columns follow the order of field[] below. The symbol table links to section 3, its string
    // table, and its info of 2 is the index of the first global symbol, after the null and section
    // entries.
    const uint32_t want[5][10] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x1B, 1, 6, load, 0x1000, size, 0, 0, 1, 0},
        {0x01, 2, 0, 0, symtab, 96, 3, 2, 4, 16},
        {0x09, 3, 0, 0, strtab, 81, 0, 0, 1, 0},
        {0x11, 3, 0, 0, shstrtab, 33, 0, 0, 1, 0},
    };
    static const char* field[10] = {"sh_name", "sh_type", "sh_flags", "sh_addr", "sh_offset",
                                    "sh_size", "sh_link", "sh_info", "sh_addralign", "sh_entsize"};
    for (int s = 0; s < 5; ++s)
        for (int f = 0; f < 10; ++f)
            EXPECT_EQ(be(file, shoff + 40 * s + 4 * f, 4), want[s][f]) << "section " << s << " " << field[f];
}

TEST_F(Wrapper, AcceptedByReadelfAndElflint) {
    std::string out;
    EXPECT_EQ(run_command("readelf -a '" + test_image().elf + "'", &out), 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(run_command("eu-elflint --gnu-ld '" + test_image().elf + "'", &out), 0) << out;
}

}  // namespace
