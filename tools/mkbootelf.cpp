// Host tool (build only): takes the loader image out of its link-address ELF and writes the boot
// ELF wrapper around it, byte for byte in the fixed layout that boot loaders load: ELF header,
// one program header, zeros up to 0x1000, the image, .symtab/.strtab/.shstrtab and the section
// header table. This is the one place that writes ELF bytes itself, because that layout is fixed
// to the byte; the link ELF is read with libelf.
//
//   mkbootelf LINK.elf BOOT.elf [--raw IMAGE.bin]
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Since this never returns, each check that calls it is a precondition the code after it can rely
// on.
[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "mkbootelf: %s\n", msg.c_str());
    std::exit(1);
}

struct LinkElf {
    std::map<std::string, uint32_t> symbols;
    uint32_t text_addr = 0;
    std::vector<uint8_t> text;
};

LinkElf read_link_elf(const char* path) {
    // libelf requires this version handshake before its other calls.
    if (elf_version(EV_CURRENT) == EV_NONE) die("libelf too old");
    int fd = open(path, O_RDONLY);
    if (fd < 0) die(std::string("cannot open ") + path);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (!elf || elf_kind(elf) != ELF_K_ELF) die(std::string(path) + " is not an ELF file");
    size_t shstrndx = 0;
    elf_getshdrstrndx(elf, &shstrndx);
    LinkElf out;
    bool have_text = false;
    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn));) {
        GElf_Shdr sh;
        gelf_getshdr(scn, &sh);
        const char* name = elf_strptr(elf, shstrndx, sh.sh_name);
        if (sh.sh_type == SHT_SYMTAB) {
            Elf_Data* d = elf_getdata(scn, nullptr);
            for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
                GElf_Sym s;
                gelf_getsym(d, static_cast<int>(i), &s);
                // In a symbol table section, sh_link is the index of the string table that holds
                // its names.
                const char* sn = elf_strptr(elf, sh.sh_link, s.st_name);
                if (sn && *sn) out.symbols[sn] = static_cast<uint32_t>(s.st_value);
            }
        } else if (name && std::strcmp(name, ".text") == 0) {
            out.text_addr = static_cast<uint32_t>(sh.sh_addr);
            // libelf may deliver a section in several blocks, so each goes to its own offset and
            // the buffer only ever grows to fit.
            for (Elf_Data* d = nullptr; (d = elf_getdata(scn, d));) {
                const uint8_t* b = static_cast<const uint8_t*>(d->d_buf);
                if (out.text.size() < d->d_off + d->d_size) out.text.resize(d->d_off + d->d_size);
                std::memcpy(out.text.data() + d->d_off, b, d->d_size);
            }
            have_text = true;
        }
    }
    elf_end(elf);
    close(fd);
    if (!have_text) die(std::string(path) + " has no .text section");
    return out;
}

// Appends big-endian values, high byte first: u32(0x12345678) gives 12 34 56 78. pad_to resizes to
// an absolute offset, so it would cut bytes off if the offset lay below the current size; the
// layout must be written in ascending order.
struct Writer {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v >> 8); u8(v); }
    void u32(uint32_t v) { u16(v >> 16); u16(v); }
    void bytes(const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); }
    void pad_to(size_t off) { b.resize(off, 0); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--raw") == 0))
        die("usage: mkbootelf LINK.elf BOOT.elf [--raw IMAGE.bin]");
    LinkElf link = read_link_elf(argv[1]);
    // A missing symbol ends the program here, so every value obtained through this lookup really
    // came from the link ELF.
    auto sym = [&](const char* n) {
        auto it = link.symbols.find(n);
        if (it == link.symbols.end()) die(std::string("link ELF lacks the symbol ") + n);
        return it->second;
    };
    const uint32_t load = sym("KERNEL_LOAD_ADDR"), linkaddr = sym("LOADER_LINK_ADDR");
    const uint32_t pstart = sym("PAYLOAD_START"), pend = sym("PAYLOAD_END");
    const uint32_t stack_top = sym("LOADER_STACK_TOP");
    // This check and the size check below make `address - linkaddr` a valid index into the image
    // for addresses from the link address up to PAYLOAD_END.
    if (link.text_addr != linkaddr) die(".text does not start at LOADER_LINK_ADDR");
    const uint32_t size = pend - linkaddr;
    if (link.text.size() != size) die(".text does not end at PAYLOAD_END: something follows the payload");
    // The boot copy occupies load to load + size and may touch the link address but not pass it.
    // With load 0x80060000 and link address 0x81800000 the limit is 24,772,608 bytes.
    if (size > linkaddr - load)
        die("the image is " + std::to_string(size) + " bytes: its boot copy at KERNEL_LOAD_ADDR would reach the " +
            "link copy; the limit is " + std::to_string(linkaddr - load) + " bytes");
    if (pend - pstart < 13)
        die("the payload is " + std::to_string(pend - pstart) +
            " bytes: it must hold at least the 13-byte LZMA-alone header");
    const std::vector<uint8_t>& image = link.text;

    // Strings and symbols of the wrapper: it names only the image's entry, start, end and size.
    static const char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";  // 33 bytes with the final NUL
    // The symbol entries below refer to these names by byte offset: startup is at 0x01, the size
    // name at 0x09, the start name at 0x21 and the end name at 0x3A. Changing any string shifts
    // the ones after it, so those offsets and the 81 must change too.
    static const char strtab[] =
        "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";  // 81
    static_assert(sizeof(shstrtab) == 33 && sizeof(strtab) == 81, "string table sizes");
    // Rounds up to a multiple of 4: a size of 0x1001 ends at 0x2001 and puts the symbol table at
    // 0x2004. The 96 added next is six symbols of 16 bytes.
    const uint32_t symtab_off = (0x1000 + size + 3) & ~3u;
    const uint32_t strtab_off = symtab_off + 96;
    const uint32_t shstrtab_off = strtab_off + 81;
    const uint32_t shoff = (shstrtab_off + 33 + 3) & ~3u;

    Writer w;
    // ELF header
    w.bytes("\x7f" "ELF", 4);
    // Identification bytes: 32-bit class, big-endian data, ELF version 1.
    w.u8(1); w.u8(2); w.u8(1); w.u8(0); w.u8(0);
    w.pad_to(0x10);
    // Executable file, machine MIPS, entry at the load address. The program header follows
    // directly at 0x34, the size of this header.
    w.u16(2); w.u16(8); w.u32(1); w.u32(load); w.u32(0x34); w.u32(shoff); w.u32(0);
    // The header sizes and counts must match what is written below: one 32-byte program header,
    // five 40-byte section headers, and section 4 holding the section names.
    w.u16(52); w.u16(32); w.u16(1); w.u16(40); w.u16(5); w.u16(4);
    // Program header: one read-execute segment, file size = memory size = the image.
    w.u32(1); w.u32(0x1000); w.u32(load); w.u32(load); w.u32(size); w.u32(size); w.u32(5); w.u32(0x1000);
    // The headers end at 0x54; the zeros bring the image to the file offset named in the program
    // header and in the .text section header.
    w.pad_to(0x1000);
    w.bytes(image.data(), image.size());
    w.pad_to(symtab_off);
    struct Sym { uint32_t name, value, size; uint8_t info, other; uint16_t shndx; };
    // ELF wants local symbols before global ones. The first two entries are local, which is why
    // the .symtab header gives 2 as the index of the first global.
    const Sym syms[6] = {
        {0, 0, 0, 0, 0, 0},
        {0, load, 0, 0x03, 0, 1},               // section symbol of .text
        {0x01, load, 0, 0x10, 0, 1},            // startup
        {0x09, size, 0, 0x10, 0, 0xFFF1},       // _binary_loader_bin_size, absolute
        {0x21, load, 0, 0x10, 0, 1},            // _binary_loader_bin_start
        {0x3A, load + size, 0, 0x10, 0, 1},     // _binary_loader_bin_end
    };
    for (const Sym& s : syms) { w.u32(s.name); w.u32(s.value); w.u32(s.size); w.u8(s.info); w.u8(s.other); w.u16(s.shndx); }
    w.bytes(strtab, 81);
    w.bytes(shstrtab, 33);
    w.pad_to(shoff);
    // Ten words make one 40-byte section header, in the field order ELF prescribes.
    auto section = [&](uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t off, uint32_t sz,
                       uint32_t lnk, uint32_t info, uint32_t align, uint32_t entsize) {
        for (uint32_t v : {name, type, flags, addr, off, sz, lnk, info, align, entsize}) w.u32(v);
    };
    // Section 0 is the mandatory null entry, so .text becomes section 1, the index the symbols
    // above use.
    section(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    section(0x1B, 1, 6, load, 0x1000, size, 0, 0, 1, 0);       // .text
    // Link 3 points at .strtab by its position in this table, so reordering the sections would
    // break it.
    section(0x01, 2, 0, 0, symtab_off, 96, 3, 2, 4, 16);       // .symtab
    section(0x09, 3, 0, 0, strtab_off, 81, 0, 0, 1, 0);        // .strtab
    section(0x11, 3, 0, 0, shstrtab_off, 33, 0, 0, 1, 0);      // .shstrtab

    auto write_file = [](const char* path, const uint8_t* p, size_t n) {
        std::ofstream o(path, std::ios::binary);
        o.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
        if (!o) die(std::string("cannot write ") + path);
    };
    // Writing starts only after the layout checks have passed, so an image they reject leaves
    // existing output files alone.
    write_file(argv[2], w.b.data(), w.b.size());
    if (argc == 5) write_file(argv[4], image.data(), image.size());

    // What the image holds, and the RAM the board needs for its probability table.
    const uint32_t startup_end = sym("__startup_end"), msg_start = sym("__messages_start");
    std::printf("mkbootelf: image %u bytes at 0x%08X: start-up %u, routines %u, messages %u, payload %u "
                "(0x%08X..0x%08X); wrapper %zu bytes\n",
                size, linkaddr, startup_end - linkaddr, msg_start - startup_end, pstart - msg_start,
                pend - pstart, pstart, pend, w.b.size());
    // The first payload byte packs (pb * 5 + lp) * 9 + lc. With lc up to 8 and lp and pb up to 4
    // its largest value is 224, so for anything higher the RAM estimate is skipped.
    if (image[pstart - linkaddr] < 225) {
        // For example 109 unpacks to lc 1 and lp 2, as 109 % 9 = 1 and 12 % 5 = 2.
        const uint32_t p = image[pstart - linkaddr], lc = p % 9, lp = (p / 9) % 5;
        // Four bytes per entry: lc 1 and lp 2 give 1846 + 768 * 8 = 7990 entries, or 31,960 bytes.
        const uint64_t table = 4ull * (1846 + (768ull << (lc + lp)));
        // Subtracting 0x80000000 turns the stack top into a physical address; the table is counted
        // from there upward.
        const uint64_t ram = stack_top - 0x80000000ull + table;
        std::printf("mkbootelf: the board needs %llu bytes (%.2f MiB) of RAM from physical 0 "
                    "(probability table of %llu bytes for lc %u, lp %u at 0x%08X)\n",
                    (unsigned long long)ram, ram / 1048576.0, (unsigned long long)table, lc, lp, stack_top);
    }
    return 0;
}
