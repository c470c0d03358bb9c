// A test stage for the effect parts that take over an unchained screen: sets
// up the unchained mode as the show's earlier parts leave it, then runs each
// program named in the command tail in turn, as the sequencer does.
#include "effect_runtime.hpp"
#include "exec.hpp"
#include "pelumbria/program.hpp"

namespace {

uint8_t Stage(pel::Cpu& cpu) {
    const uint16_t psp = uint16_t(pel::fx::ImageSegment(cpu) - 0x10);
    char tail[128] = {};
    uint8_t n = cpu.rd8(psp, 0x80);
    if (n > 126) n = 126;
    cpu.readBlock(pel::FarPtr(psp, 0x81), tail, n);
    pel::launch::ShrinkToFootprint(cpu);
    pel::fx::SetUnchainedMode(cpu);
    for (size_t pos = 0; pos < n;) {
        while (pos < n && tail[pos] == ' ') ++pos;
        size_t end = pos;
        while (end < n && tail[end] != ' ' && tail[end] != '\r') ++end;
        if (end == pos) break;
        char name[16] = {};
        for (size_t i = 0; i < end - pos && i < 15; ++i) name[i] = tail[pos + i];
        pel::launch::RunChild(cpu, name, "");
        pos = end;
    }
    return 0;
}

}  // namespace

PELUMBRIA_PROGRAM(Stage, pel::launch::kImageSize, pel::launch::kStackSize, 0, 0xFFFF);
