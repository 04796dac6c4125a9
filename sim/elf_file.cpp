/*
 * Loads a big-endian ELF32 MIPS file through libelf and copies its contents into plain vectors.
 * The header checks come first, then the program headers, then the sections, with symbols
 * collected while their table's section is visited. Segment and section bytes come from libelf's
 * raw view, which is valid only while the handle is open, so they are copied out before it closes.
 * A failed check throws, and name lookups later need only the copied symbols.
 */
#include "elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace boardsim {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

// Owns the descriptor and the libelf handle, so a throw from fail() halfway through a read still
// releases both. The handle goes first because it may still refer to the descriptor.
struct ElfHandle {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

}  // namespace

ElfFile ElfFile::read(const std::string& path) {
    // libelf requires this call before elf_begin(), which fails without it.
    if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is too old");
    ElfHandle h;
    h.fd = open(path.c_str(), O_RDONLY);
    if (h.fd < 0) fail(path, "cannot open");
    h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
    if (!h.elf || elf_kind(h.elf) != ELF_K_ELF) fail(path, "not an ELF file");
    if (gelf_getclass(h.elf) != ELFCLASS32) fail(path, "not ELF32");
    GElf_Ehdr eh;
    if (!gelf_getehdr(h.elf, &eh)) fail(path, elf_errmsg(-1));
    if (eh.e_ident[EI_DATA] != ELFDATA2MSB) fail(path, "not big-endian");
    if (eh.e_machine != EM_MIPS) fail(path, "not a MIPS file");

    size_t raw_size = 0;
    const char* raw = elf_rawfile(h.elf, &raw_size);
    if (!raw) fail(path, elf_errmsg(-1));

    ElfFile f;
    f.path = path;
    f.entry = static_cast<uint32_t>(eh.e_entry);

    size_t phnum = 0;
    if (elf_getphdrnum(h.elf, &phnum) != 0) fail(path, elf_errmsg(-1));
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph)) fail(path, elf_errmsg(-1));
        if (ph.p_type != PT_LOAD) continue;
        // Both fields are 32-bit values widened to 64 bits, so the sum cannot wrap. In a
        // 0x1000-byte file, offset 0xF00 with size 0x200 ends at 0x1100 and is refused.
        if (ph.p_offset + ph.p_filesz > raw_size) fail(path, "segment runs past the end of the file");
        ElfSegment s;
        s.vaddr = static_cast<uint32_t>(ph.p_vaddr);
        s.paddr = static_cast<uint32_t>(ph.p_paddr);
        s.filesz = static_cast<uint32_t>(ph.p_filesz);
        s.memsz = static_cast<uint32_t>(ph.p_memsz);
        s.flags = ph.p_flags;
        s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        f.load_segments.push_back(std::move(s));
    }

    size_t shstrndx = 0;
    if (elf_getshdrstrndx(h.elf, &shstrndx) != 0) fail(path, elf_errmsg(-1));
    // Iteration from nullptr begins at section 1, so the null section is left out and sections[i]
    // holds ELF section i + 1. Code that follows shndx must allow for that.
    for (Elf_Scn* scn = elf_nextscn(h.elf, nullptr); scn; scn = elf_nextscn(h.elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) fail(path, elf_errmsg(-1));
        ElfSection s;
        const char* name = elf_strptr(h.elf, shstrndx, sh.sh_name);
        s.name = name ? name : "";
        s.type = sh.sh_type;
        s.flags = static_cast<uint32_t>(sh.sh_flags);
        s.addr = static_cast<uint32_t>(sh.sh_addr);
        s.size = static_cast<uint32_t>(sh.sh_size);
        if (sh.sh_type != SHT_NOBITS && sh.sh_size) {
            if (sh.sh_offset + sh.sh_size > raw_size) fail(path, "section runs past the end of the file");
            s.bytes.assign(raw + sh.sh_offset, raw + sh.sh_offset + sh.sh_size);
        }
        if (sh.sh_type == SHT_SYMTAB) {
            Elf_Data* data = elf_getdata(scn, nullptr);
            // A zero entry size yields no symbols instead of a division by zero. A 64-byte table
            // of 16-byte entries gives n = 4, and entries 1 to 3 are kept.
            const size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
            for (size_t i = 1; data && i < n; ++i) {
                GElf_Sym sym;
                if (!gelf_getsym(data, static_cast<int>(i), &sym)) fail(path, elf_errmsg(-1));
                ElfSymbol y;
                const char* sname = elf_strptr(h.elf, sh.sh_link, sym.st_name);
                y.name = sname ? sname : "";
                y.value = static_cast<uint32_t>(sym.st_value);
                y.size = static_cast<uint32_t>(sym.st_size);
                y.type = GELF_ST_TYPE(sym.st_info);
                y.bind = GELF_ST_BIND(sym.st_info);
                y.shndx = sym.st_shndx;
                f.symbols.push_back(std::move(y));
            }
        }
        f.sections.push_back(std::move(s));
    }
    return f;
}

// Returns null when no name matches. The result points into symbols, so it is valid only while
// that vector is unchanged. Weak symbols count as non-local.
const ElfSymbol* ElfFile::find_symbol(const std::string& name) const {
    // Globals win over locals of the same name.
    const ElfSymbol* local = nullptr;
    for (const ElfSymbol& s : symbols) {
        if (s.name != name) continue;
        if (s.bind != STB_LOCAL) return &s;
        if (!local) local = &s;
    }
    return local;
}

}  // namespace boardsim
