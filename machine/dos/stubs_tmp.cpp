// Temporary placeholder until the DOS kernel lands.
#include "dos.hpp"
#include "filesystem.hpp"
namespace pel {
struct Dos::ProcessState {};
Dos::Dos(Machine& m, Bios& b, const PcConfig& c) : m_(m), bios_(b), cfg_(c) {}
Dos::~Dos() = default;
void Dos::install() {}
int Dos::runFromShell(const std::string&, const std::string&, int*) { return 0; }
void Dos::int21(Regs&) {}
void Dos::exec(Regs&) {}
// Leaves by exception, so control does not come back to the caller; both arguments are dropped,
// and with them any exit code they carry.
void Dos::terminate(uint8_t, uint8_t) { throw ProgramEnd{}; }
}  // namespace pel
namespace pel {
FileSystem::~FileSystem() = default;
}
