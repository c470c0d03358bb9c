#include "program_file.hpp"

#include <elf.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "pelumbria/program.hpp"
#include "sha256.hpp"

namespace pel {

namespace {

#if defined(__x86_64__)
// The machine number the ELF header must carry, and the relocation type whose addend is itself an
// address in the program. A host with neither set of values does not compile.
constexpr uint16_t kMachine = EM_X86_64;
constexpr uint32_t kRelative = R_X86_64_RELATIVE;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
constexpr uint32_t kRelative = R_AARCH64_RELATIVE;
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
        // Bytes are copied out because a structure in the file may sit at an offset unsuited to
        // its alignment. `out` is unchanged on failure.
        if (!inFile(offset, sizeof(T))) return false;
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    // Address lookups know only the segments added so far, so the PT_LOAD headers must be gathered
    // before fileOffset, inMemory, readAt or nameIs can succeed.
    void addLoad(const Elf64_Phdr& p) { loads_.push_back(p); }
    bool hasLoads() const { return !loads_.empty(); }
    // The file offset of [vaddr, vaddr + n) when a loaded segment holds all
    // of it in bytes that come from the file.
    bool fileOffset(uint64_t vaddr, uint64_t n, uint64_t& offset) const {
        for (const Elf64_Phdr& p : loads_) {
            if (vaddr < p.p_vaddr) continue;
            uint64_t in = vaddr - p.p_vaddr;
            // Comparing by subtraction keeps huge values from wrapping round. With p_vaddr 3D00h,
            // p_offset 2D00h and p_filesz 300h, address 3E10h is 110h into the segment and gives
            // offset 2E10h.
            if (in > p.p_filesz || n > p.p_filesz - in) continue;
            offset = p.p_offset + in;
            return true;
        }
        return false;
    }
    // [vaddr, vaddr + n) lies in a loaded segment, in bytes from the file or
    // the zeros behind them.
    bool inMemory(uint64_t vaddr, uint64_t n) const {
        // With `n` 0 the address just past a segment's end also passes, which end markers need.
        for (const Elf64_Phdr& p : loads_)
            if (vaddr >= p.p_vaddr && vaddr - p.p_vaddr <= p.p_memsz && n <= p.p_memsz - (vaddr - p.p_vaddr))
                return true;
        return false;
    }
    template <typename T>
    bool readAt(uint64_t vaddr, T& out) const {
        uint64_t off = 0;
        return fileOffset(vaddr, sizeof(T), off) && read(off, out);
    }
    // A NUL-terminated string at vaddr inside the string table [strtab, strtab + strsz).
    bool nameIs(uint64_t strtab, uint64_t strsz, uint32_t at, const char* want) const {
        // The length includes the terminator, so a longer name that merely begins with `want` does
        // not match.
        uint64_t n = std::strlen(want) + 1;
        uint64_t off = 0;
        if (at > strsz || n > strsz - at || !fileOffset(strtab + at, n, off)) return false;
        return std::memcmp(bytes_.data() + off, want, n) == 0;
    }

private:
    std::vector<uint8_t> bytes_;
    std::vector<Elf64_Phdr> loads_;
};

// Values collected from the dynamic section. The tables are given as virtual addresses, not file
// offsets, so they go through Image::fileOffset; zero stands for an absent entry.
struct Dynamic {
    uint64_t strtab = 0, strsz = 0, symtab = 0, syment = 0, hash = 0, gnuHash = 0;
    uint64_t rela = 0, relasz = 0, jmprel = 0, pltrelsz = 0, versym = 0, verneed = 0, verneednum = 0;
    bool verdef = false;
    bool rel = false;  // REL-type tables, which this host's programs never have
};

// The number of dynamic symbols: the System V table's chain count, or one past
// the last symbol the GNU table reaches.
bool SymbolCount(const Image& im, const Dynamic& d, uint64_t& count) {
    if (!d.gnuHash) {
        uint32_t nchain = 0;
        // The second word of this table is its chain count, which equals the number of symbols.
        if (!im.readAt(d.hash + 4, nchain)) return false;
        count = nchain;
        return true;
    }
    uint32_t head[4];
    for (int i = 0; i < 4; ++i)
        if (!im.readAt(d.gnuHash + 4u * uint64_t(i), head[i])) return false;
    // The table is a header of four words, then 8-byte bloom words, then the buckets, then one
    // chain word for each symbol from head[1] on.
    uint64_t buckets = d.gnuHash + 16 + 8ull * head[2];
    uint64_t chains = buckets + 4ull * head[0];
    uint32_t last = 0;
    for (uint32_t b = 0; b < head[0]; ++b) {
        uint32_t index = 0;
        if (!im.readAt(buckets + 4ull * b, index)) return false;
        // A bucket holds the index of its first symbol, so the highest one starts the chain that
        // reaches furthest.
        last = std::max(last, index);
    }
    count = head[1];
    // No bucket leads to a hashed symbol, so only those before head[1] are counted.
    if (last < head[1]) return true;
    for (uint32_t index = last;; ++index) {
        uint32_t chain = 0;
        if (!im.readAt(chains + 4ull * (index - head[1]), chain)) return false;
        // The low bit marks the end of a chain. If the highest bucket starts at 9 and the word for
        // symbol 10 has the bit set, the count is 11.
        if (chain & 1) {
            count = uint64_t(index) + 1;
            return true;
        }
    }
}

// The version needs the loader walks: every entry and every name inside the
// loaded bytes.  `highest` receives the largest version index they give.
bool VersionsInside(const Image& im, const Dynamic& d, uint16_t& highest) {
    // Indexes 0 and 1 are reserved for local and global symbols, so they are valid even without
    // any version needs.
    highest = 1;
    uint64_t at = d.verneed;
    for (uint64_t n = 0; n < d.verneednum; ++n) {
        Elf64_Verneed vn;
        if (!im.readAt(at, vn) || vn.vn_file >= d.strsz) return false;
        uint64_t aux = at + vn.vn_aux;
        for (uint16_t k = 0; k < vn.vn_cnt; ++k) {
            Elf64_Vernaux va;
            if (!im.readAt(aux, va) || va.vna_name >= d.strsz) return false;
            // The top bit is a flag, not part of the index.
            highest = std::max<uint16_t>(highest, uint16_t(va.vna_other & 0x7FFF));
            // A zero link before the last entry is refused, because the walk would stay on the
            // same entry. The outer list has the same rule.
            if (k + 1 < vn.vn_cnt && va.vna_next == 0) return false;
            aux += va.vna_next;
        }
        if (n + 1 < d.verneednum && vn.vn_next == 0) return false;
        at += vn.vn_next;
    }
    return true;
}

// Every entry of a relocation table lies in the loaded bytes, names a symbol
// of the table and patches a place inside a loaded segment; a relative one
// makes an address inside the loaded segments.
bool RelocationsInside(const Image& im, uint64_t table, uint64_t size, uint64_t symbols) {
    if (size % sizeof(Elf64_Rela)) return false;
    uint64_t off = 0;
    if (!im.fileOffset(table, size, off)) return false;
    for (uint64_t at = 0; at < size; at += sizeof(Elf64_Rela)) {
        Elf64_Rela r;
        // The result needs no test, since the whole table was found inside the file above.
        im.read(off + at, r);
        if (ELF64_R_SYM(r.r_info) >= symbols || !im.inMemory(r.r_offset, 8)) return false;
        // The addend becomes an address once the load base is added. A length of 0 lets it point
        // just past the end of a segment.
        if (ELF64_R_TYPE(r.r_info) == kRelative && !im.inMemory(uint64_t(r.r_addend), 0)) return false;
    }
    return true;
}

// The descriptor's symbol through the GNU hash table, as the loader finds it.
bool FindByGnuHash(const Image& im, const Dynamic& d, const char* name, Elf64_Sym& sym) {
    uint32_t head[4];  // nbuckets, symoffset, bloom words, bloom shift
    for (int i = 0; i < 4; ++i)
        if (!im.readAt(d.gnuHash + 4u * uint64_t(i), head[i])) return false;
    if (head[0] == 0) return false;
    uint32_t h = 5381;
    // The hash wraps at 32 bits: "a" gives 5381 * 33 + 97 = 177670, which with three buckets
    // selects bucket 1.
    for (const char* c = name; *c; ++c) h = h * 33 + uint8_t(*c);
    uint64_t buckets = d.gnuHash + 16 + 8ull * head[2];
    uint64_t chains = buckets + 4ull * head[0];
    uint32_t index = 0;
    // An index below head[1] marks an empty bucket, and subtracting head[1] from it below would
    // wrap.
    if (!im.readAt(buckets + 4ull * (h % head[0]), index) || index < head[1]) return false;
    for (;; ++index) {
        uint32_t chain = 0;
        if (!im.readAt(chains + 4ull * (index - head[1]), chain)) return false;
        // The low bit of a chain word is the end mark, so it is left out of the comparison. Equal
        // hashes are not proof, hence the name test.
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
        // The top four bits are folded back and cleared, so the hash stays within 28 bits. "ab"
        // gives 97 * 16 + 98 = 1650, which with four buckets selects bucket 2.
        uint32_t g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    uint32_t index = 0;
    if (!im.readAt(d.hash + 8 + 4ull * (h % nbucket), index)) return false;
    // Index 0 ends a chain. The step limit ends the search when damaged links form a loop.
    for (uint32_t steps = 0; index != 0 && steps <= nchain; ++steps) {
        if (index >= nchain) return false;
        if (im.readAt(d.symtab + uint64_t(index) * d.syment, sym) && im.nameIs(d.strtab, d.strsz, sym.st_name, name))
            return true;
        if (!im.readAt(d.hash + 8 + 4ull * nbucket + 4ull * index, index)) return false;
    }
    return false;
}

bool ReadWhole(const std::string& hostPath, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(hostPath.c_str(), "rb");
    bool read = f && std::fseek(f, 0, SEEK_END) == 0;
    long size = read ? std::ftell(f) : -1;
    if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(size_t(size));
        read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    } else {
        read = false;
    }
    if (f) std::fclose(f);
    return read;
}

bool HasTrailer(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= kDigestTrailerSize &&
           std::memcmp(bytes.data() + bytes.size() - kDigestTrailerSize, kDigestMarker, 16) == 0;
}

Sha256Digest DigestOf(const std::vector<uint8_t>& bytes) { return Sha256(bytes.data(), bytes.size() - 32); }

bool CheckProgramFile(const std::string& hostPath, std::string& why);

// A file's identity and its last change: any write to it, or a new file in
// its place, gives another key.
using FileKey = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t, int64_t, int64_t>;
bool KeyOf(const std::string& hostPath, FileKey& key) {
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0) return false;
    key = FileKey(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                  st.st_ctim.tv_nsec);
    return true;
}

}  // namespace

bool SealProgramFile(const std::string& hostPath, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(hostPath, bytes)) {
        why = "it cannot be read";
        return false;
    }
    if (!HasTrailer(bytes)) {
        bytes.insert(bytes.end(), kDigestMarker, kDigestMarker + 16);
        bytes.resize(bytes.size() + 32);
    }
    const Sha256Digest digest = DigestOf(bytes);
    std::memcpy(bytes.data() + bytes.size() - 32, digest.data(), 32);
    std::FILE* f = std::fopen(hostPath.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written) why = "it cannot be written";
    return written;
}

// The answers for the files checked so far: a program run again and again
// is read and its digest computed once, as long as the file stays as it was.
// File times move in steps of a few milliseconds, so two writes close
// together can leave the same times: a file changed in the last second is
// checked every time.
bool CompleteProgramFile(const std::string& hostPath, std::string& why) {
    static std::map<FileKey, std::pair<bool, std::string>> checked;
    FileKey before, after;
    if (!KeyOf(hostPath, before)) {
        why = "it cannot be read";
        return false;
    }
    auto known = checked.find(before);
    if (known != checked.end()) {
        why = known->second.second;
        return known->second.first;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bool whole = CheckProgramFile(hostPath, why);
    if (KeyOf(hostPath, after) && after == before && std::get<5>(before) + 1 < now.tv_sec) {
        if (checked.size() >= 1024) checked.clear();
        checked[before] = {whole, why};
    }
    return whole;
}

namespace {

bool CheckProgramFile(const std::string& hostPath, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(hostPath, bytes)) {
        why = "it cannot be read";
        return false;
    }
    // Nothing of a file is looked at before its digest shows it whole.
    if (!HasTrailer(bytes)) {
        why = "it has no digest";
        return false;
    }
    const Sha256Digest digest = DigestOf(bytes);
    if (std::memcmp(digest.data(), bytes.data() + bytes.size() - 32, 32) != 0) {
        why = "its contents do not match its digest";
        return false;
    }
    bytes.resize(bytes.size() - kDigestTrailerSize);
    Image im(std::move(bytes));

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
    std::vector<Elf64_Phdr> inLoads;  // segments that must lie inside the loaded ones
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p;
        im.read(eh.e_phoff + uint64_t(i) * sizeof(Elf64_Phdr), p);
        if (p.p_type == PT_LOAD) {
            bool aligned = p.p_align <= 1 || ((p.p_align & (p.p_align - 1)) == 0 &&
                                              (p.p_vaddr - p.p_offset) % p.p_align == 0);
            if (!im.inFile(p.p_offset, p.p_filesz) || p.p_filesz > p.p_memsz || !aligned || !(p.p_flags & PF_R)) {
                why = "a segment it loads lies beyond the end of the file";
                return false;
            }
            im.addLoad(p);
        } else if (p.p_type == PT_DYNAMIC || p.p_type == PT_TLS || p.p_type == PT_GNU_RELRO ||
                   p.p_type == PT_GNU_EH_FRAME || p.p_type == PT_NOTE) {
            if (!im.inFile(p.p_offset, p.p_filesz) || p.p_filesz > p.p_memsz) {
                why = "a segment it uses lies beyond the end of the file";
                return false;
            }
            inLoads.push_back(p);
            if (p.p_type == PT_DYNAMIC) {
                dynamic = p;
                hasDynamic = true;
            }
        }
    }
    for (const Elf64_Phdr& p : inLoads)
        if (!im.inMemory(p.p_vaddr, p.p_memsz)) {
            why = "a segment it uses lies outside the segments it loads";
            return false;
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
        case DT_RELA: d.rela = v; break;
        case DT_RELASZ: d.relasz = v; break;
        case DT_JMPREL: d.jmprel = v; break;
        case DT_PLTRELSZ: d.pltrelsz = v; break;
        case DT_VERSYM: d.versym = v; break;
        case DT_VERNEED: d.verneed = v; break;
        case DT_VERNEEDNUM: d.verneednum = v; break;
        case DT_VERDEF: d.verdef = true; break;
        case DT_REL:
        case DT_RELSZ: d.rel = true; break;
        case DT_PLTREL: d.rel |= v != DT_RELA; break;
        default: break;
        }
    }
    uint64_t ignored = 0;
    if (!d.strtab || !d.symtab || d.syment != sizeof(Elf64_Sym) || !im.fileOffset(d.strtab, d.strsz, ignored) ||
        (!d.hash && !d.gnuHash)) {
        why = "its symbol tables are missing or cut off";
        return false;
    }
    // What the loader reads and writes on the file's word: the symbols and the
    // relocations, each inside the loaded bytes.
    uint64_t symbols = 0;
    if (!SymbolCount(im, d, symbols) || !im.fileOffset(d.symtab, symbols * sizeof(Elf64_Sym), ignored) ||
        (d.versym && !im.fileOffset(d.versym, symbols * 2, ignored))) {
        why = "its symbol tables are missing or cut off";
        return false;
    }
    // Version indexes are checked against the needs when the file defines no
    // versions of its own (ours never do).
    uint16_t highestVersion = 1;
    if (!VersionsInside(im, d, highestVersion)) {
        why = "its version tables are damaged";
        return false;
    }
    for (uint64_t i = 0; i < symbols; ++i) {
        Elf64_Sym s;
        im.readAt(d.symtab + i * sizeof(Elf64_Sym), s);
        uint16_t version = 0;
        if (d.versym && !d.verdef && im.readAt(d.versym + i * 2, version) && (version & 0x7FFF) > highestVersion) {
            why = "its version tables are damaged";
            return false;
        }
        bool placed = s.st_shndx != SHN_UNDEF && s.st_shndx != SHN_ABS && ELF64_ST_TYPE(s.st_info) != STT_TLS;
        if (s.st_name >= std::max<uint64_t>(d.strsz, 1) || (placed && s.st_value && !im.inMemory(s.st_value, 0))) {
            why = "its symbol table is damaged";
            return false;
        }
    }
    if (d.rel || (d.relasz && !RelocationsInside(im, d.rela, d.relasz, symbols)) ||
        (d.pltrelsz && !RelocationsInside(im, d.jmprel, d.pltrelsz, symbols))) {
        why = "its relocations are damaged";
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

}  // namespace

}  // namespace pel
