// Converts its argument, a double, to a 64-bit integer: with a value that
// does not fit, the debug build's sanitizer must stop it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    double v = argc > 1 ? std::strtod(argv[1], nullptr) : 0.0;
    auto n = static_cast<int64_t>(v);
    std::printf("%lld\n", static_cast<long long>(n));
    return 0;
}
