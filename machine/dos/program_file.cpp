#include "program_file.hpp"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "pelumbria/program.hpp"

namespace pel {

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "program files: unknown host machine"
#endif

// The file's bytes and its loaded segments, with bounds-checked reads.
class Image {
public:
    explicit Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    uint64_t size() const { return bytes_.size(); }
    // [offset, offset + n) lies inside the file.
    bool inFile(uint64_t offset, uint64_t n) const { return offset <= size() && n <= size() - offset; }
    template <typename T>
    bool read(uint64_t offset, T& out) const {
        if (!inFile(offset, sizeof(T))) return false;
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    void addLoad(const Elf64_Phdr& p) { loads_.push_back(p); }
    bool hasLoads() const { return !loads_.empty(); }
    // The file offset of [vaddr, vaddr + n) when a loaded segment holds all
    // of it in bytes that come from the file.
    bool fileOffset(uint64_t vaddr, uint64_t n, uint64_t& offset) const {
        for (const Elf64_Phdr& p : loads_) {
            if (vaddr < p.p_vaddr) continue;
            uint64_t in = vaddr - p.p_vaddr;
            if (in > p.p_filesz || n > p.p_filesz - in) continue;
            offset = p.p_offset + in;
            return true;
        }
        return false;
    }
    template <typename T>
    bool readAt(uint64_t vaddr, T& out) const {
        uint64_t off = 0;
        return fileOffset(vaddr, sizeof(T), off) && read(off, out);
    }
    // A NUL-terminated string at vaddr inside the string table [strtab, strtab + strsz).
    bool nameIs(uint64_t strtab, uint64_t strsz, uint32_t at, const char* want) const {
        uint64_t n = std::strlen(want) + 1;
        uint64_t off = 0;
        if (at > strsz || n > strsz - at || !fileOffset(strtab + at, n, off)) return false;
        return std::memcmp(bytes_.data() + off, want, n) == 0;
    }

private:
    std::vector<uint8_t> bytes_;
    std::vector<Elf64_Phdr> loads_;
};

struct Dynamic {
    uint64_t strtab = 0, strsz = 0, symtab = 0, syment = 0, hash = 0, gnuHash = 0;
};

// The descriptor's symbol through the GNU hash table, as the loader finds it.
bool FindByGnuHash(const Image& im, const Dynamic& d, const char* name, Elf64_Sym& sym) {
    uint32_t head[4];  // nbuckets, symoffset, bloom words, bloom shift
    for (int i = 0; i < 4; ++i)
        if (!im.readAt(d.gnuHash + 4u * uint64_t(i), head[i])) return false;
    if (head[0] == 0) return false;
    uint32_t h = 5381;
    for (const char* c = name; *c; ++c) h = h * 33 + uint8_t(*c);
    uint64_t buckets = d.gnuHash + 16 + 8ull * head[2];
    uint64_t chains = buckets + 4ull * head[0];
    uint32_t index = 0;
    if (!im.readAt(buckets + 4ull * (h % head[0]), index) || index < head[1]) return false;
    for (;; ++index) {
        uint32_t chain = 0;
        if (!im.readAt(chains + 4ull * (index - head[1]), chain)) return false;
        if ((chain | 1) == (h | 1) && im.readAt(d.symtab + uint64_t(index) * d.syment, sym) &&
            im.nameIs(d.strtab, d.strsz, sym.st_name, name))
            return true;
        if (chain & 1) return false;
    }
}

// The same through the System V hash table.
bool FindBySysvHash(const Image& im, const Dynamic& d, const char* name, Elf64_Sym& sym) {
    uint32_t nbucket = 0, nchain = 0;
    if (!im.readAt(d.hash, nbucket) || !im.readAt(d.hash + 4, nchain) || nbucket == 0) return false;
    uint32_t h = 0;
    for (const char* c = name; *c; ++c) {
        h = (h << 4) + uint8_t(*c);
        uint32_t g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    uint32_t index = 0;
    if (!im.readAt(d.hash + 8 + 4ull * (h % nbucket), index)) return false;
    for (uint32_t steps = 0; index != 0 && steps <= nchain; ++steps) {
        if (index >= nchain) return false;
        if (im.readAt(d.symtab + uint64_t(index) * d.syment, sym) && im.nameIs(d.strtab, d.strsz, sym.st_name, name))
            return true;
        if (!im.readAt(d.hash + 8 + 4ull * nbucket + 4ull * index, index)) return false;
    }
    return false;
}

}  // namespace

bool CompleteProgramFile(const std::string& hostPath, std::string& why) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        why = "it cannot be read";
        return false;
    }
    Image im(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));

    Elf64_Ehdr eh;
    if (!im.read(0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_type != ET_DYN ||
        eh.e_machine != kMachine) {
        why = "it is not a program file of this machine";
        return false;
    }
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
        !im.inFile(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr))) {
        why = "its program headers are cut off";
        return false;
    }
    // The section headers come last: a file cut anywhere loses them.
    if (eh.e_shoff != 0 && (eh.e_shentsize != sizeof(Elf64_Shdr) ||
                            !im.inFile(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))) {
        why = "it is cut off";
        return false;
    }
    Elf64_Phdr dynamic{};
    bool hasDynamic = false;
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p;
        im.read(eh.e_phoff + uint64_t(i) * sizeof(Elf64_Phdr), p);
        if (p.p_type == PT_LOAD) {
            if (!im.inFile(p.p_offset, p.p_filesz) || p.p_filesz > p.p_memsz) {
                why = "a segment it loads lies beyond the end of the file";
                return false;
            }
            im.addLoad(p);
        } else if (p.p_type == PT_DYNAMIC) {
            dynamic = p;
            hasDynamic = true;
        }
    }
    uint64_t dynOffset = 0;
    if (!im.hasLoads() || !hasDynamic || !im.inFile(dynamic.p_offset, dynamic.p_filesz) ||
        !im.fileOffset(dynamic.p_vaddr, dynamic.p_filesz, dynOffset)) {
        why = "its dynamic section is missing or cut off";
        return false;
    }
    Dynamic d;
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.p_filesz; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn e;
        im.read(dynOffset + at, e);
        if (e.d_tag == DT_NULL) break;
        uint64_t v = e.d_un.d_val;
        switch (e.d_tag) {
        case DT_STRTAB: d.strtab = v; break;
        case DT_STRSZ: d.strsz = v; break;
        case DT_SYMTAB: d.symtab = v; break;
        case DT_SYMENT: d.syment = v; break;
        case DT_HASH: d.hash = v; break;
        case DT_GNU_HASH: d.gnuHash = v; break;
        default: break;
        }
    }
    uint64_t ignored = 0;
    if (!d.strtab || !d.symtab || d.syment != sizeof(Elf64_Sym) || !im.fileOffset(d.strtab, d.strsz, ignored) ||
        (!d.hash && !d.gnuHash)) {
        why = "its symbol tables are missing or cut off";
        return false;
    }
    Elf64_Sym sym{};
    bool found = d.gnuHash ? FindByGnuHash(im, d, PELUMBRIA_DESCRIPTOR_SYMBOL, sym)
                           : FindBySysvHash(im, d, PELUMBRIA_DESCRIPTOR_SYMBOL, sym);
    if (!found || sym.st_shndx == SHN_UNDEF || sym.st_size < sizeof(ProgramDescriptor) ||
        !im.fileOffset(sym.st_value, sym.st_size, ignored)) {
        why = "it has no program descriptor";
        return false;
    }
    return true;
}

}  // namespace pel
