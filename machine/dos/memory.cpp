// The DOS memory arena: chains of memory control blocks (MCBs) in machine
// memory.  An MCB is one paragraph: type 'M' (more follow) or 'Z' (last), the
// owner's PSP (0 free, 8 DOS), the size in paragraphs, and at 08h the owner's
// name.  The block itself starts at the next paragraph.  The chains are read
// from memory on every call, so a program that walks or edits them sees what
// DOS sees.
#include <algorithm>

#include "dos.hpp"
#include "../host/pc.hpp"

namespace pel {

namespace {
constexpr uint16_t kUmbStart = 0xD000;
constexpr uint16_t kDosOwner = 8;

struct McbView {
    Machine& m;
    uint16_t seg;
    uint32_t lin() const { return uint32_t(seg) << 4; }
    char type() const { return char(m.peek8(lin())); }
    uint16_t owner() const { return uint16_t(m.peek8(lin() + 1) | (m.peek8(lin() + 2) << 8)); }
    uint16_t size() const { return uint16_t(m.peek8(lin() + 3) | (m.peek8(lin() + 4) << 8)); }
    void setType(char t) { m.poke8(lin(), uint8_t(t)); }
    void setOwner(uint16_t o) {
        m.poke8(lin() + 1, uint8_t(o));
        m.poke8(lin() + 2, uint8_t(o >> 8));
    }
    void setSize(uint16_t s) {
        m.poke8(lin() + 3, uint8_t(s));
        m.poke8(lin() + 4, uint8_t(s >> 8));
    }
    void setName(const char* n) {
        for (int i = 0; i < 8; ++i) m.poke8(lin() + 8 + uint32_t(i), 0);
        for (int i = 0; n && n[i] && i < 8; ++i) m.poke8(lin() + 8 + uint32_t(i), uint8_t(n[i]));
    }
    void init(char t, uint16_t o, uint16_t s) {
        for (uint32_t i = 0; i < 16; ++i) m.poke8(lin() + i, 0);
        setType(t);
        setOwner(o);
        setSize(s);
    }
    uint16_t next() const { return uint16_t(seg + 1 + size()); }
};
}  // namespace

// Visits the MCBs from `start` until a 'Z' block or the block that ends at
// `stop`; false when the chain is broken (a bad type or a block past `stop`).
template <class F>
bool Dos::walk(uint16_t start, uint16_t stop, F&& f) {
    uint32_t seg = start;
    for (int guard = 0; guard < 0x10000; ++guard) {
        McbView b{m_, uint16_t(seg)};
        char t = b.type();
        if (t != 'M' && t != 'Z') return false;
        uint32_t next = seg + 1 + b.size();
        if (next > stop) return false;
        if (!f(uint16_t(seg))) return true;
        if (t == 'Z' || next == stop) return true;
        seg = next;
    }
    return false;
}

void Dos::buildArena() {
    firstMcb_ = cfg_.dosFirstSegment;
    convTop_ = uint16_t(std::min<uint32_t>(cfg_.convKB, 640) * 64);
    linkMcb_ = umbFirst_ = 0;
    if (cfg_.umbKB > 0) {
        // The last conventional paragraph is a system block spanning the gap
        // (video memory and ROMs) up to the upper chain.
        linkMcb_ = uint16_t(convTop_ - 1);
        umbFirst_ = kUmbStart;
        uint32_t umbParas = std::min<uint32_t>(cfg_.umbKB * 64, 0xF000 - kUmbStart);
        McbView{m_, linkMcb_}.init('M', kDosOwner, uint16_t(umbFirst_ - linkMcb_ - 1));
        McbView{m_, linkMcb_}.setName("SC");
        McbView{m_, umbFirst_}.init('Z', 0, uint16_t(umbParas - 1));
        McbView{m_, firstMcb_}.init('Z', 0, uint16_t(linkMcb_ - firstMcb_ - 1));
    } else {
        McbView{m_, firstMcb_}.init('Z', 0, uint16_t(convTop_ - firstMcb_ - 1));
    }
    strategy_ = 0;
}

bool Dos::linkOn() {
    if (!linkMcb_) return false;
    // On: the block below the link block is not the end of the chain.
    bool on = false;
    walk(firstMcb_, linkMcb_, [&](uint16_t s) {
        McbView b{m_, s};
        if (b.next() == linkMcb_) on = b.type() == 'M';
        return true;
    });
    return on;
}

bool Dos::setLink(bool on) {
    if (!linkMcb_) return false;
    // The block that ends just below the link block carries the chain's end.
    bool found = false;
    walk(firstMcb_, linkMcb_, [&](uint16_t s) {
        McbView b{m_, s};
        if (b.next() == linkMcb_) {
            b.setType(on ? 'M' : 'Z');
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

void Dos::coalesce() {
    auto mergeIn = [&](uint16_t start, uint16_t stop) {
        walk(start, stop, [&](uint16_t s) {
            McbView b{m_, s};
            while (b.owner() == 0 && b.type() == 'M' && b.next() < stop) {
                McbView n{m_, b.next()};
                if (n.owner() != 0 || (n.type() != 'M' && n.type() != 'Z')) break;
                b.setType(n.type());
                b.setSize(uint16_t(b.size() + 1 + n.size()));
            }
            return true;
        });
    };
    mergeIn(firstMcb_, linkMcb_ ? linkMcb_ : convTop_);
    if (umbFirst_) mergeIn(umbFirst_, 0xF000);
}

// 0 when `mcb` is a block of a chain, 9 when it is none, 7 when a chain is
// broken.
uint16_t Dos::findBlock(uint16_t mcb) {
    bool found = false;
    auto look = [&](uint16_t s) {
        if (s == mcb) found = true;
        return !found;
    };
    if (!walk(firstMcb_, linkMcb_ ? linkMcb_ : convTop_, look)) return doserr::kArenaTrashed;
    if (!found && umbFirst_ && !walk(umbFirst_, 0xF000, look)) return doserr::kArenaTrashed;
    return found && mcb != linkMcb_ ? 0 : doserr::kBadBlock;
}

bool Dos::arenaIntact() {
    auto any = [](uint16_t) { return true; };
    return walk(firstMcb_, linkMcb_ ? linkMcb_ : convTop_, any) && (!umbFirst_ || walk(umbFirst_, 0xF000, any));
}

// Takes `paras` paragraphs of the free block at `mcb` (from its bottom, or its
// top for last fit); `seg` receives the new block's first paragraph.
void Dos::carve(uint16_t mcb, uint16_t paras, uint16_t owner, bool fromTop, uint16_t& seg) {
    McbView b{m_, mcb};
    uint16_t size = b.size();
    if (size == paras) {
        b.setOwner(owner);
        b.setName(nullptr);
        seg = uint16_t(mcb + 1);
        return;
    }
    char type = b.type();
    if (fromTop) {
        uint16_t rest = uint16_t(size - paras - 1);
        b.setType('M');
        b.setSize(rest);
        McbView n{m_, uint16_t(mcb + 1 + rest)};
        n.init(type, owner, paras);
        seg = uint16_t(n.seg + 1);
    } else {
        b.setType('M');
        b.setSize(paras);
        b.setOwner(owner);
        b.setName(nullptr);
        McbView{m_, uint16_t(mcb + 1 + paras)}.init(type, 0, uint16_t(size - paras - 1));
        seg = uint16_t(mcb + 1);
    }
}

// The chains a search goes through, pass by pass, for the current strategy
// and link state.
std::vector<std::vector<std::pair<uint16_t, uint16_t>>> Dos::searchPasses() {
    std::pair<uint16_t, uint16_t> conv{firstMcb_, linkMcb_ ? linkMcb_ : convTop_};
    std::pair<uint16_t, uint16_t> upper{umbFirst_, 0xF000};
    const uint16_t where = strategy_ & 0xC0;
    if (!linkOn()) return {{conv}};
    if (where == 0x40) return {{upper}};
    if (where == 0x80) return {{upper}, {conv}};
    return {{conv, upper}};
}

uint16_t Dos::allocate(uint16_t paras, uint16_t owner, uint16_t& seg, uint16_t& largest) {
    coalesce();
    largest = 0;
    const uint16_t fit = strategy_ & 3;
    for (const auto& pass : searchPasses()) {
        uint16_t pick = 0, pickSize = 0;
        for (const auto& rg : pass) {
            bool ok = walk(rg.first, rg.second, [&](uint16_t s) {
                McbView b{m_, s};
                if (b.owner() != 0) return true;
                largest = std::max(largest, b.size());
                if (b.size() < paras) return true;
                if (fit == 0) {
                    if (!pick) pick = s, pickSize = b.size();
                    return false;
                }
                if (fit == 2 || !pick || b.size() < pickSize) pick = s, pickSize = b.size();
                return true;
            });
            if (!ok) return doserr::kArenaTrashed;
            if (pick && fit == 0) break;
        }
        if (pick) {
            carve(pick, paras, owner, fit == 2, seg);
            return 0;
        }
    }
    return doserr::kNoMemory;
}

uint16_t Dos::largestFree(uint16_t& mcb) {
    coalesce();
    if (!arenaIntact()) {
        mcb = 0;
        return 0;
    }
    uint16_t largest = 0;
    mcb = 0;
    for (const auto& pass : searchPasses())
        for (const auto& rg : pass)
            walk(rg.first, rg.second, [&](uint16_t s) {
                McbView b{m_, s};
                if (b.owner() == 0 && (b.size() > largest || !mcb)) largest = b.size(), mcb = s;
                return true;
            });
    return largest;
}

uint16_t Dos::freeBlock(uint16_t seg) {
    uint16_t mcb = uint16_t(seg - 1);
    if (uint16_t err = findBlock(mcb)) return err;
    McbView{m_, mcb}.setOwner(0);
    coalesce();
    return 0;
}

uint16_t Dos::resizeBlock(uint16_t seg, uint16_t paras, uint16_t& most) {
    uint16_t mcb = uint16_t(seg - 1);
    most = 0;
    if (uint16_t err = findBlock(mcb)) return err;
    coalesce();
    McbView b{m_, mcb};
    uint16_t stop = mcb >= (umbFirst_ ? umbFirst_ : 0xFFFF) ? 0xF000 : (linkMcb_ ? linkMcb_ : convTop_);
    // What the block could become with the free blocks that follow it.
    uint32_t total = b.size();
    uint16_t at = b.next();
    char lastType = b.type();
    while (lastType == 'M' && at < stop) {
        McbView n{m_, at};
        if (n.owner() != 0 || (n.type() != 'M' && n.type() != 'Z')) break;
        total += 1 + n.size();
        lastType = n.type();
        at = n.next();
    }
    if (paras > total) {
        most = uint16_t(std::min<uint32_t>(total, 0xFFFF));
        return doserr::kNoMemory;
    }
    if (paras > b.size()) {  // grow: take in the free blocks that follow
        b.setSize(uint16_t(total));
        b.setType(lastType);
    }
    if (paras < b.size()) {
        char type = b.type();
        uint16_t rest = uint16_t(b.size() - paras - 1);
        b.setType('M');
        b.setSize(paras);
        McbView{m_, uint16_t(mcb + 1 + paras)}.init(type, 0, rest);
        coalesce();
    }
    return 0;
}

void Dos::freeOwnedBy(uint16_t psp) {
    auto freeIt = [&](uint16_t s) {
        McbView b{m_, s};
        if (b.owner() == psp && s != linkMcb_) b.setOwner(0);
        return true;
    };
    walk(firstMcb_, linkMcb_ ? linkMcb_ : convTop_, freeIt);
    if (umbFirst_) walk(umbFirst_, 0xF000, freeIt);
    coalesce();
}

std::vector<Dos::Block> Dos::arena() {
    std::vector<Block> out;
    auto add = [&](uint16_t s) {
        McbView b{m_, s};
        out.push_back({s, b.owner(), b.size(), b.type()});
        return true;
    };
    walk(firstMcb_, linkMcb_ ? linkMcb_ : convTop_, add);
    if (linkMcb_) add(linkMcb_);
    if (umbFirst_) walk(umbFirst_, 0xF000, add);
    return out;
}

}  // namespace pel
