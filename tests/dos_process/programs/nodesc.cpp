// A shared object that is no program: it exports no descriptor.
extern "C" __attribute__((visibility("default"))) int not_a_program() { return 1; }
