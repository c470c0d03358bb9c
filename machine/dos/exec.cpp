// Load and execute (4B00h), termination, the PSP and the environment, and the
// root shell's way of starting a program.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "dos.hpp"
#include "filesystem.hpp"
#include "../host/pc.hpp"
#include "pelumbria/program.hpp"
#include "program_file.hpp"

namespace pel {


namespace {

// Starts a child program, runs its native entry on the host stack and puts the parent back when it
// ends. Both 4B00h and the root shell go through run(), which loads and checks the shared object,
// builds the environment, takes the program block, fills the PSP and only then makes the child
// current. Termination is a ProgramEnd exception that run() catches; endProcess() then undoes the
// switch from what the Process record and the child's PSP saved. Programs nest, so running_ is a
// stack, and psp_, dta_, the current owner and vectors 22h-24h must be restored in step with it.
constexpr uint16_t kTailMax = 126;  // characters before the CR at PSP:81h

// Both values count as "no pointer given", for the tail as well as for the FCBs; a missing tail
// becomes an empty one.
bool validPointer(FarPtr p) { return !(p.seg == 0 && p.off == 0) && !(p.seg == 0xFFFF && p.off == 0xFFFF); }

// File name parsing into the 16 first bytes of an FCB, as a shell fills the
// two FCBs of its child: leading separators skipped, a drive letter, eight
// name and three extension characters blank-filled, "*" fills with "?".
bool isSeparator(uint8_t c) { return c == ':' || c == '.' || c == ';' || c == ',' || c == '=' || c == '+' || c == ' ' || c == '\t'; }
// The argument is unsigned, so characters from 80h up stay part of a name; the test below 20h also
// stops at a CR.
bool isTerminator(uint8_t c) {
    return c < 0x20 || c == ' ' || c == '\t' || c == ':' || c == '.' || c == ';' || c == ',' || c == '=' ||
           c == '+' || c == '"' || c == '/' || c == '\\' || c == '[' || c == ']' || c == '|' || c == '<' || c == '>';
}
uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

void parseFcb(const std::string& s, size_t& pos, uint8_t out[16]) {
    std::fill(out, out + 16, 0);
    std::fill(out + 1, out + 12, ' ');
    while (pos < s.size() && isSeparator(uint8_t(s[pos]))) ++pos;
    if (pos + 1 < s.size() && s[pos + 1] == ':' && std::isalpha(uint8_t(s[pos]))) {
        out[0] = uint8_t(upper(uint8_t(s[pos])) - 'A' + 1);
        pos += 2;
    }
    // Characters past the width are read but dropped, so "LONGFILENAME.TXT" gives LONGFILE and
    // TXT. After a "*" the field is full, which drops the rest of that part in the same way.
    auto field = [&](int first, int width) {
        int i = 0;
        while (pos < s.size() && !isTerminator(uint8_t(s[pos]))) {
            uint8_t c = uint8_t(s[pos++]);
            if (c == '*') {
                for (; i < width; ++i) out[first + i] = '?';
            } else if (i < width) {
                out[first + i++] = upper(c);
            }
        }
    };
    field(1, 8);
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        field(9, 3);
    }
}

std::string fileNameOf(const std::string& dosPath) {
    size_t cut = dosPath.find_last_of("\\/:");
    return cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
}

const char* errorText(uint16_t err) {
    switch (err) {
    case doserr::kFileNotFound: return "file not found";
    case doserr::kPathNotFound: return "path not found";
    case doserr::kAccessDenied: return "access denied";
    case doserr::kNoMemory: return "not enough memory";
    case doserr::kBadEnvironment: return "bad environment";
    case doserr::kBadFormat: return "not a program (bad format)";
    case doserr::kArenaTrashed: return "memory control blocks destroyed";
    default: return "DOS error";
    }
}

}  // namespace

// Only resident programs still have a loaded module here; endProcess() unloads the others as they
// end.
Dos::~Dos() {
    // Their handlers' code goes with the module.
    for (auto& [instance, module] : residents_) {
        m_.endOwner(instance);
        dlclose(module);
    }
}

// Copies the strings with their NULs but without the empty one that closes the list;
// buildEnvironment() adds that again. "A=1" and "B=2" come out as 8 bytes. Segment 0 gives an
// empty list and no error.
uint16_t Dos::readEnvironment(uint16_t source, std::vector<uint8_t>& strings) {
    // Strings that each end with a NUL; an empty one ends the list.
    strings.clear();
    if (!source) return 0;
    uint16_t at = 0;
    while (uint8_t c = m_.rd8(FarPtr(source, at))) {
        for (; c; c = m_.rd8(FarPtr(source, at))) {
            strings.push_back(c);
            // Bounds the scan at 32 KB, so a segment that holds no proper environment ends in an
            // error instead of wrapping round for ever.
            if (++at >= 0x8000) return doserr::kBadEnvironment;
        }
        strings.push_back(0);
        ++at;
    }
    return 0;
}

uint16_t Dos::buildEnvironment(const std::vector<uint8_t>& strings, const std::string& fullPath, uint16_t owner,
                               uint16_t& seg) {
    // The strings, the empty one, the count word 0001h, the program's path.
    std::vector<uint8_t> buf(strings);
    buf.push_back(0);
    buf.push_back(1);
    buf.push_back(0);
    buf.insert(buf.end(), fullPath.begin(), fullPath.end());
    buf.push_back(0);
    uint16_t largest = 0;
    // Rounds up to whole paragraphs: 8 bytes of strings and the path C:\A.EXE make 8 + 1 + 2 + 8 +
    // 1 = 20 bytes, so 2 paragraphs.
    if (uint16_t err = allocate(uint16_t((buf.size() + 15) / 16), owner, seg, largest)) return err;
    m_.writeBlock(FarPtr(seg, 0), buf.data(), buf.size());
    return 0;
}

// Builds all 256 bytes in a host buffer and writes them at once. It must run while vectors 23h and
// 24h still hold the parent's handlers, because endProcess() restores them from the copies saved
// here.
void Dos::buildPsp(uint16_t psp, uint16_t size, uint16_t parent, uint16_t env, FarPtr tail, FarPtr fcb1,
                   FarPtr fcb2) {
    uint8_t p[256] = {};
    auto w16 = [&](int at, uint16_t v) {
        p[at] = uint8_t(v);
        p[at + 1] = uint8_t(v >> 8);
    };
    auto w32 = [&](int at, uint32_t v) {
        w16(at, uint16_t(v));
        w16(at + 2, uint16_t(v >> 16));
    };
    p[0x00] = 0xCD;  // INT 20h
    p[0x01] = 0x20;
    // size counts the block without its MCB: a PSP at 1000h with 200h paragraphs gives 1200h.
    w16(0x02, uint16_t(psp + size));  // first segment past the program's block
    w32(0x0A, returnPoint_.dword());
    w32(0x0E, GetVector(m_, 0x23).dword());
    w32(0x12, GetVector(m_, 0x24).dword());
    w16(0x16, parent);
    std::fill(p + 0x18, p + 0x18 + 20, 0xFF);  // job file table: all closed
    w16(0x2C, env);
    // Size and address of the job file table, which the handle functions read from here rather
    // than assuming offset 18h.
    w16(0x32, 20);
    w32(0x34, FarPtr(psp, 0x18).dword());
    w32(0x38, 0xFFFFFFFF);
    w16(0x40, 0x0005);
    p[0x50] = 0xCD;  // INT 21h, RETF
    p[0x51] = 0x21;
    p[0x52] = 0xCB;

    std::string text;
    if (validPointer(tail)) {
        // The count byte comes from the caller's memory, so it is capped: 126 characters put the
        // CR at 81h + 7Eh = FFh, the last byte of the PSP.
        uint8_t n = std::min<uint8_t>(m_.rd8(tail), kTailMax);
        text.resize(n);
        m_.readBlock(tail + 1, text.data(), n);
    }
    p[0x80] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), p + 0x81);
    p[0x81 + text.size()] = 0x0D;

    size_t pos = 0;
    uint8_t f[16];
    // Parsed even when the caller supplies the first FCB, since this moves pos on to the second
    // word of the tail.
    parseFcb(text, pos, f);
    if (validPointer(fcb1)) m_.readBlock(fcb1, f, 16);
    std::copy(f, f + 16, p + 0x5C);
    parseFcb(text, pos, f);
    if (validPointer(fcb2)) m_.readBlock(fcb2, f, 16);
    std::copy(f, f + 16, p + 0x6C);

    m_.writeBlock(FarPtr(psp, 0), p, sizeof p);
}

// Does not return to the caller until the child has ended. Errors from run() go back in AX with CF
// set; the explanatory text in why is not used here.
void Dos::exec(Regs& r) {
    if (r.al != 0) return fail(r, doserr::kInvalidFunction);
    std::string name;
    for (uint16_t i = 0; i < 128; ++i) {
        uint8_t c = m_.rd8(FarPtr(r.ds, uint16_t(r.dx + i)));
        if (!c) break;
        name += char(c);
    }
    // The parameter block holds the environment segment at 0 and far pointers to the tail and the
    // two FCBs at 2, 6 and 10.
    FarPtr pb(r.es, r.bx);
    uint16_t env = m_.rd16(pb);
    FarPtr tail = FarPtr::fromDword(m_.rd32(pb + 2));
    FarPtr fcb1 = FarPtr::fromDword(m_.rd32(pb + 6));
    FarPtr fcb2 = FarPtr::fromDword(m_.rd32(pb + 10));
    std::string why;
    uint16_t err = run(name, env, tail, fcb1, fcb2, why);
    if (err) return fail(r, err);
    r.setCf(false);
}

// Returns a DOS error if the program could not be started and 0 once it has run and ended; its
// outcome is then in exitStatus_. Until the Process record is pushed, each failure must itself
// undo what was taken so far, the module and the environment block; after that endProcess() does
// it.
uint16_t Dos::run(const std::string& name, uint16_t envSource, FarPtr tail, FarPtr fcb1, FarPtr fcb2,
                  std::string& why) {
    if (name.empty()) return doserr::kFileNotFound;
    std::string host, full;
    if (uint16_t err = fs_->resolveProgram(name, host, full)) return err;

    std::error_code ec;
    // dlopen() searches the library path for a name without a slash, so it is given an absolute
    // path.
    std::string abs = std::filesystem::absolute(host, ec).string();
    if (ec) abs = host;
    // The loader trusts the file: a cut or damaged one would crash the host.
    if (!CompleteProgramFile(abs, why)) return doserr::kBadFormat;
    // RTLD_NOW makes an unresolved symbol fail here, where it can still be reported as a bad
    // format, and not in the middle of the run. RTLD_LOCAL keeps the modules' equally named
    // symbols apart.
    void* module = dlopen(abs.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* e = dlerror();
        why = e ? e : "";
        return doserr::kBadFormat;
    }
    auto* d = static_cast<const ProgramDescriptor*>(dlsym(module, PELUMBRIA_DESCRIPTOR_SYMBOL));
    if (!d || d->magic != kProgramMagic || d->abi != kProgramAbi || !d->entry) {
        why = d ? "its program descriptor is not one this machine runs" : "it has no program descriptor";
        dlclose(module);
        return doserr::kBadFormat;
    }

    // Environment first, then the program block: the largest free block,
    // within what the program needs and takes.
    uint16_t env = 0;
    std::vector<uint8_t> strings;
    // Segment 0 means the child gets a copy of the current process's environment.
    uint16_t err = readEnvironment(envSource ? envSource : m_.rd16(FarPtr(psp_, 0x2C)), strings);
    // The child's segment is not known yet, so the current process owns the block until setOwner()
    // below.
    if (!err) err = buildEnvironment(strings, full, psp_, env);
    if (err) {
        dlclose(module);
        return err;
    }
    uint16_t bigMcb = 0;
    uint32_t largest = largestFree(bigMcb);
    if (!arenaIntact()) {
        freeBlock(env);
        dlclose(module);
        return doserr::kArenaTrashed;
    }
    // Image and stack are rounded up together, and 10h paragraphs are added for the PSP: 4000 +
    // 1000 bytes give 313 paragraphs, so 329 are needed before the extra ones. The sum is done in
    // 64 bits so that it cannot wrap.
    uint32_t image = (uint64_t(d->imageSize) + d->stackSize + 15) / 16;
    uint32_t needed = 0x10 + image + d->minExtraParas;
    uint32_t wanted = 0x10 + image + d->maxExtraParas;
    if (!bigMcb || largest < needed) {
        freeBlock(env);
        dlclose(module);
        return doserr::kNoMemory;
    }
    // Never more than the largest free block, so the value fits 16 bits.
    uint16_t taken = uint16_t(std::min(largest, wanted));
    uint16_t child = 0;
    carve(bigMcb, taken, 0, false, child);

    auto proc = std::make_unique<Process>();
    proc->psp = child;
    proc->parentPsp = psp_;
    proc->parentDta = dta_;
    proc->parentOwner = m_.currentOwner();
    proc->parentOwnerName = running_.empty() ? "the machine" : running_.back()->name;
    proc->instance = nextInstance_++;
    proc->fullPath = full;
    proc->name = fileNameOf(full);
    proc->module = module;

    // Both blocks belong to the child, its MCB carries its name.
    auto setOwner = [&](uint16_t seg) {
        m_.poke8((uint32_t(seg - 1) << 4) + 1, uint8_t(child));
        m_.poke8((uint32_t(seg - 1) << 4) + 2, uint8_t(child >> 8));
    };
    setOwner(env);
    setOwner(child);
    nameBlock(uint16_t(child - 1), proc->name.substr(0, proc->name.find('.')).c_str());

    buildPsp(child, taken, psp_, env, tail, fcb1, fcb2);
    // Must follow buildPsp(), which writes the whole PSP and would overwrite the inherited table.
    fs_->inheritHandles(psp_, child);
    SetVector(m_, 0x22, returnPoint_);

    running_.push_back(std::move(proc));
    // The record lives on the heap, so this reference stays valid when a nested exec makes
    // running_ grow.
    Process& p = *running_.back();
    psp_ = child;
    dta_ = FarPtr(child, 0x80);
    m_.setCurrentOwner(p.instance, p.name);

    ProcessEvent event;
    if (processObserver) {
        event.started = true;
        event.name = p.name;
        const uint8_t len = std::min<uint8_t>(m_.rd8(FarPtr(child, 0x80)), 127);
        for (uint8_t i = 0; i < len; ++i) event.tail += char(m_.rd8(FarPtr(child, uint16_t(0x81 + i))));
        processObserver(event);
    }

    // Stays at code 0, type 0 for a program stopped by a machine fault or stop.
    ProgramEnd how;
    std::string failure;
    try {
        m_.Sti();  // a program starts with interrupts enabled
        how.code = d->entry(m_);
    } catch (const ProgramEnd& e) {
        how = e;
    } catch (const MachineFault&) {
        endProcess(p, how);
        throw;
    } catch (const MachineStop&) {
        endProcess(p, how);
        throw;
    } catch (const std::exception& e) {
        // Copied now, since the exception is gone and the module unloaded by the time the text
        // would be needed.
        failure = e.what();
    } catch (...) {
        failure = "an exception that is not a std::exception";
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "pelumbria: %s stopped: %s (exit code 255)\n", p.fullPath.c_str(), failure.c_str());
        how = ProgramEnd{255, endtype::kNormal, 0};
    }
    endProcess(p, how);
    // Written after endProcess(), so it is the outermost of any nested programs that counts last:
    // type 3 with code 5 gives 0305h.
    exitStatus_ = uint16_t((how.type << 8) | how.code);
    if (processObserver) {
        event.started = false;
        event.code = how.code;
        event.type = how.type;
        processObserver(event);
    }
    return 0;
}

// Gives the machine back to the parent. The vectors are read from the PSP and the handles found
// through it, so both steps come before the child's memory is freed.
void Dos::endProcess(Process& p, const ProgramEnd& how) {
    SetVector(m_, 0x22, FarPtr::fromDword(m_.rd32(FarPtr(p.psp, 0x0A))));
    SetVector(m_, 0x23, FarPtr::fromDword(m_.rd32(FarPtr(p.psp, 0x0E))));
    SetVector(m_, 0x24, FarPtr::fromDword(m_.rd32(FarPtr(p.psp, 0x12))));
    bool resident = how.type == endtype::kResident;
    if (resident) {
        uint16_t most = 0;
        // Keeps at least 6 paragraphs (96 bytes), whatever smaller number the program asked for.
        resizeBlock(p.psp, std::max<uint16_t>(how.keepParas, 6), most);
        residents_.emplace_back(p.instance, p.module);
    } else {
        fs_->closeAllHandles(p.psp);
        freeOwnedBy(p.psp);
        m_.endOwner(p.instance);
    }
    psp_ = p.parentPsp;
    dta_ = p.parentDta;
    m_.setCurrentOwner(p.parentOwner, p.parentOwnerName);
    void* module = resident ? nullptr : p.module;
    // A copy for the message below, because pop_back() destroys the record that p refers to.
    std::string name = p.fullPath;
    running_.pop_back();  // p is gone from here on
    if (module) dlclose(module);
    // DOS cannot go on without its memory chain (DOS itself halts here).
    if (!arenaIntact())
        throw MachineFault("the DOS memory control blocks were destroyed (found when " + name + " ended)");
}

// Only throws; the cleanup happens in run() after the program's native frames have unwound, so no
// caller may swallow a ProgramEnd.
void Dos::terminate(uint8_t code, uint8_t type, uint16_t keepParas) {
    if (running_.empty())
        throw MachineFault("the DOS shell was asked to terminate (no program is running)");
    throw ProgramEnd{code, type, keepParas};
}

uint8_t Dos::criticalError(uint8_t ah, uint16_t di, uint16_t bpSi) {
    Regs c;
    c.ah = ah;
    c.al = 2;  // drive C:
    c.di = di;
    c.si = bpSi;
    // The handler's answer comes back in AL of the same register set; values above 3 are treated
    // as 3, fail.
    m_.Int(0x24, c);
    switch (c.al) {
    case 0: case 1: case 3: return c.al;
    case 2: terminate(0, endtype::kCritical);
    default: return 3;
    }
}

int Dos::runFromShell(const std::string& program, const std::string& tail, int* type) {
    // The shell's work area after its PSP: the tail as 4B00h gets it.
    const uint16_t work = uint16_t(shellPsp_ + 0x10);
    std::string t = tail.substr(0, kTailMax);
    // Same layout as a PSP tail: count byte, text, CR. buildPsp() reads it back through the far
    // pointer passed to run().
    m_.wr8(FarPtr(work, 0x100), uint8_t(t.size()));
    m_.writeBlock(FarPtr(work, 0x101), t.data(), t.size());
    m_.wr8(FarPtr(work, uint16_t(0x101 + t.size())), 0x0D);
    psp_ = shellPsp_;
    exitStatus_ = 0;
    std::string why;
    // A program that ended inside an interrupt handler leaves IF as the
    // handler had it; the shell takes its own back.
    const bool interrupts = m_.interruptFlag();
    uint16_t err = run(program, 0, FarPtr(work, 0x100), FarPtr(), FarPtr(), why);
    if (interrupts && !m_.interruptFlag()) m_.Sti();
    if (err) {
        std::fprintf(stderr, "pelumbria: cannot run %s: %s%s%s\n", program.c_str(), errorText(err),
                     why.empty() ? "" : ": ", why.c_str());
        if (type) *type = 0;
        return err;
    }
    // Splits what run() stored: 0102h is type 1 with exit code 2.
    uint16_t status = exitStatus_;
    exitStatus_ = 0;
    if (type) *type = status >> 8;
    return status & 0xFF;
}

}  // namespace pel
