// Read-only view of an ELF32 big-endian MIPS file: its loadable segments, its
// sections and its symbol table, copied out so the file can be closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

struct ElfSegment {
    uint32_t vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 0;
    std::vector<uint8_t> bytes;  // filesz bytes from the file
};

struct ElfSection {
    std::string name;
    uint32_t type = 0, flags = 0, addr = 0, size = 0;
    std::vector<uint8_t> bytes;  // empty for NOBITS
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t type = 0, bind = 0;
    uint16_t shndx = 0;
};

class ElfFile {
public:
    // Throws std::runtime_error when the file is missing, is not ELF32, not
    // big-endian or not for MIPS.
    static ElfFile read(const std::string& path);

    const ElfSymbol* find_symbol(const std::string& name) const;

    std::string path;
    uint32_t entry = 0;
    std::vector<ElfSegment> load_segments;  // PT_LOAD only, in file order
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;  // .symtab, without the null entry
};

}  // namespace boardsim
