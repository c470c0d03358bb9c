// The DOS kernel's entry points: its vectors, the int 21h dispatcher and the
// small process-side services (vectors, version, break flag, PSP, DTA,
// memory and strategy calls).  The choices are told in dos.hpp.
#include "dos.hpp"

#include "filesystem.hpp"
#include "../host/pc.hpp"

namespace pel {

// Ties the kernel together: the constructor routes the file side's console traffic to this class,
// install sets up the vectors, memory, date and root process, and int21 hands each call on. A call
// may first pass a Ctrl-Break check, then goes to serveProcess, then to the file side if that
// serves the function; otherwise it returns with AL zero. The current process (psp_) and transfer
// address (dta_) are shared: serveProcess changes them and int21 passes them to the file side.
// install gives both their first values, so it must run before programs make calls.
Dos::Dos(Machine& m, Bios& bios, const PcConfig& cfg) : m_(m), bios_(bios), cfg_(cfg) {
    fs_ = std::make_unique<FileSystem>(m, cfg);
    fs_->consoleWrite = [this](const uint8_t* d, size_t n) { consoleWrite(d, n); };
    fs_->consoleRead = [this](Regs&, uint8_t* buf, size_t n) { return consoleReadCooked(buf, n); };
}

void Dos::install() {
    auto vec = [&](uint8_t n, const char* name, Callback fn) {
        FarPtr p = m_.registerMachineCallback(std::move(fn), name);
        SetVector(m_, n, p);
        return p;
    };
    vec(0x20, "DOS int 20h", [this](Regs&, std::span<const uint16_t>) { terminate(0, endtype::kNormal); });
    vec(0x21, "DOS int 21h", [this](Regs& r, std::span<const uint16_t>) { int21(r); });
    returnPoint_ = vec(0x22, "DOS terminate address",
                       [this](Regs& r, std::span<const uint16_t>) { terminate(r.al, endtype::kNormal); });
    defaultBreak_ = vec(0x23, "DOS Ctrl-Break handler",
                        [this](Regs&, std::span<const uint16_t>) { terminate(0, endtype::kBreak); });
    defaultCritical_ = vec(0x24, "DOS critical error handler", [](Regs& r, std::span<const uint16_t>) {
        r.al = 3;  // fail the call
    });
    vec(0x27, "DOS int 27h", [this](Regs& r, std::span<const uint16_t>) {
        // Rounds the resident size in bytes up to paragraphs: DX=0101h gives 11h. The 32-bit sum
        // keeps a large DX from wrapping: FFFFh gives 1000h.
        terminate(0, endtype::kResident, uint16_t((uint32_t(r.dx) + 15) >> 4));
    });
    vec(0x28, "DOS idle", [](Regs&, std::span<const uint16_t>) {});
    vec(0x29, "DOS fast console output", [this](Regs& r, std::span<const uint16_t>) {
        uint8_t c = r.al;
        consoleOut(&c, 1);
    });
    vec(0x2A, "DOS network", [](Regs&, std::span<const uint16_t>) {});

    buildArena();
    initDate();

    // The root process: a shell owning its environment and the standard handles.
    uint16_t seg = 0, largest = 0;
    allocate(0x30, 8, seg, largest);  // PSP and the shell's exec work area
    shellPsp_ = seg;
    // The shell's PSP segment is known only after the allocation, so the owner word, at offset 1
    // of the control block one paragraph below, is patched here.
    m_.poke8((uint32_t(seg - 1) << 4) + 1, uint8_t(seg));  // it owns itself
    m_.poke8((uint32_t(seg - 1) << 4) + 2, uint8_t(seg >> 8));
    // The shell's environment comes from the configuration.
    std::vector<uint8_t> strings;
    for (const std::string& e : cfg_.env) {
        // Stops at the first string that does not fit with its zero byte, so none is cut short;
        // those after it are left out too.
        if (strings.size() + e.size() + 1 > 0x7F00) break;  // DOS's 32 KB limit
        strings.insert(strings.end(), e.begin(), e.end());
        strings.push_back(0);
    }
    uint16_t env = 0;
    // A nonzero result is an error, and the shell then gets environment segment 0.
    if (buildEnvironment(strings, "C:\\COMMAND.COM", shellPsp_, env)) env = 0;
    buildPsp(shellPsp_, 0x30, shellPsp_, env, FarPtr(), FarPtr(), FarPtr());
    nameBlock(uint16_t(shellPsp_ - 1), "COMMAND");
    psp_ = shellPsp_;
    dta_ = FarPtr(shellPsp_, 0x80);
    fs_->initStdHandles(shellPsp_);
}

void Dos::nameBlock(uint16_t mcb, const char* name) {
    // Clears all eight bytes first, so a shorter name leaves nothing of an old one behind; a name
    // of eight characters gets no closing zero.
    for (uint32_t i = 0; i < 8; ++i) m_.poke8((uint32_t(mcb) << 4) + 8 + i, 0);
    for (uint32_t i = 0; name[i] && i < 8; ++i) m_.poke8((uint32_t(mcb) << 4) + 8 + i, uint8_t(name[i]));
}

void Dos::int21(Regs& r) {
    // With BREAK on every call looks for Ctrl-Break; the console calls always do.
    const uint8_t ah = r.ah;
    bool console = (ah >= 0x01 && ah <= 0x0C && ah != 0x06 && ah != 0x07);
    // A break taken on 4Ch could end the program with code 0 before its own code in AL is used.
    if (console || (breakOn_ && ah != 0x4C && ah != 0x00 && ah != 0x4D)) checkBreak();
    if (serveProcess(r)) return;
    if (fs_->serves(ah)) {
        fs_->int21(r, psp_, dta_);
        return;
    }
    r.al = 0;  // what DOS does for a function it does not know
}

bool Dos::serveProcess(Regs& r) {
    switch (r.ah) {
    // No return follows because terminate is not expected to come back; otherwise control would
    // run on into the console calls.
    case 0x00: terminate(0, endtype::kNormal);
    case 0x01: case 0x02: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C:
        consoleFunction(r);
        return true;
    case 0x1A:
        dta_ = FarPtr(r.ds, r.dx);
        return true;
    case 0x2F:
        r.es = dta_.seg;
        r.bx = dta_.off;
        return true;
    case 0x25:
        SetVector(m_, r.al, FarPtr(r.ds, r.dx));
        return true;
    case 0x35: {
        FarPtr v = GetVector(m_, r.al);
        r.es = v.seg;
        r.bx = v.off;
        return true;
    }
    case 0x2A: getDate(r); return true;
    case 0x2B: setDate(r); return true;
    case 0x2C: getTime(r); return true;
    case 0x2D: setTime(r); return true;
    case 0x30:
        // AL selects the answer in BX, so it is tested before the version number overwrites it.
        r.bx = r.al == 1 ? 0 : 0xFF00;  // AL=1: version flags; else OEM Microsoft
        r.al = 5;
        r.ah = 0;
        r.cx = 0;
        return true;
    case 0x31: terminate(r.al, endtype::kResident, r.dx);
    case 0x33:
        switch (r.al) {
        case 0x00: r.dl = breakOn_ ? 1 : 0; break;
        case 0x01: breakOn_ = r.dl & 1; break;
        case 0x02: {
            bool old = breakOn_;
            breakOn_ = r.dl & 1;
            r.dl = old ? 1 : 0;
            break;
        }
        case 0x05: r.dl = 3; break;  // booted from C:
        case 0x06: r.bx = 0x0005; r.dx = 0; break;
        default: r.al = 0xFF; break;
        }
        return true;
    case 0x48: {
        uint16_t seg = 0, largest = 0;
        uint16_t err = allocate(r.bx, psp_, seg, largest);
        if (err) {
            fail(r, err);
            // The largest size goes back in BX, so a program can ask for FFFFh paragraphs to learn
            // how much it can get.
            r.bx = largest;
        } else {
            r.ax = seg;
            r.setCf(false);
        }
        return true;
    }
    case 0x49: {
        uint16_t err = freeBlock(r.es);
        if (err) fail(r, err);
        else r.setCf(false);
        return true;
    }
    case 0x4A: {
        uint16_t most = 0;
        uint16_t err = resizeBlock(r.es, r.bx, most);
        if (err) {
            fail(r, err);
            // BX is given a size only when memory ran short; other errors report just the code.
            if (err == doserr::kNoMemory) r.bx = most;
        } else {
            r.setCf(false);
        }
        return true;
    }
    case 0x4B: exec(r); return true;
    case 0x4C: terminate(r.al, endtype::kNormal);
    case 0x4D:
        r.ax = exitStatus_;
        // The status can be read once: a second 4Dh straight after gets 0.
        exitStatus_ = 0;
        return true;
    case 0x50: psp_ = r.bx; return true;
    case 0x51: case 0x62: r.bx = psp_; return true;
    case 0x58:
        switch (r.al) {
        case 0x00: r.ax = strategy_; r.setCf(false); return true;
        case 0x01: {
            uint8_t s = r.bl;
            // Bits 0-1 must be 0 to 2, bits 2-5 clear, and bits 6 and 7 not both set: 82h passes,
            // while 03h, 04h and C0h fail and leave the old strategy in force.
            if ((s & 3) == 3 || (s & 0x3C) || (s & 0xC0) == 0xC0) return fail(r, doserr::kInvalidFunction), true;
            strategy_ = s;
            r.setCf(false);
            return true;
        }
        case 0x02: r.al = linkOn() ? 1 : 0; r.setCf(false); return true;
        case 0x03:
            if (r.bx > 1 || !setLink(r.bx == 1)) return fail(r, doserr::kInvalidFunction), true;
            r.setCf(false);
            return true;
        default: fail(r, doserr::kInvalidFunction); return true;
        }
    default:
        // Tells int21 to try the file side; the registers have not been touched on this path.
        return false;
    }
}

}  // namespace pel
