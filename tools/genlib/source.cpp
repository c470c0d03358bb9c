/*
 * Collects generated C++ source in memory and writes it in one go. The constructor opens the
 * namespace, the table methods and Raw append in call order, and Finish closes the namespace and
 * compares the result with the file on disk. Nothing is written before Finish, so a Fail earlier
 * in the run leaves the old output as it was.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "genlib.hpp"

namespace pel::gen {

SourceWriter::SourceWriter(std::string path, const std::string& ns, const std::string& comment)
    : path_(std::move(path)), ns_(ns) {
    text_ = "// Generated at build time: " + comment + "\n#include <cstdint>\n\nnamespace " + ns_ + " {\n\n";
}

template <class T>
void SourceWriter::Table(const char* type, const std::string& name, const std::vector<T>& data, int perLine) {
    std::ostringstream s;
    // A const at namespace scope is local to its file by default; this extern declaration ahead of
    // the definition lets other files link to the table.
    s << "extern const " << type << " " << name << "[" << data.size() << "];\n";
    s << "const " << type << " " << name << "[" << data.size() << "] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % size_t(perLine) == 0) s << "\n   ";
        // The unary plus promotes to int; without it a uint8_t of 65 would print as the letter A.
        s << ' ' << +data[i] << ',';
    }
    s << "\n};\n\n";
    text_ += s.str();
}

void SourceWriter::Bytes(const std::string& name, const std::vector<uint8_t>& data) {
    Table("uint8_t", name, data, 24);
}
void SourceWriter::Words(const std::string& name, const std::vector<uint16_t>& data) {
    Table("uint16_t", name, data, 16);
}
void SourceWriter::SignedWords(const std::string& name, const std::vector<int16_t>& data) {
    Table("int16_t", name, data, 16);
}
void SourceWriter::Dwords(const std::string& name, const std::vector<uint32_t>& data) {
    Table("uint32_t", name, data, 10);
}
void SourceWriter::Raw(const std::string& text) { text_ += text; }

bool SourceWriter::Finish() {
    const std::string all = text_ + "}  // namespace " + ns_ + "\n";
    {
        std::ifstream in(path_, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == all) return true;
        }
    }
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << all;
    // Closing flushes the stream, so a late write error is caught by the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "generator: cannot write %s\n", path_.c_str());
        return false;
    }
    return true;
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "generator: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace pel::gen
