// Writes the fuzzer's seed files: small stores in each file variant.
#include <fstream>
#include <string>

#include "tests/pst/pst_builder.h"

using namespace Talvex::PstTest;

int main(int argc, char** argv) {
    // Takes exactly one argument, the output directory, and exits with 2 otherwise.
    if (argc != 2) return 2;
    struct V {
        const char* name;
        BuildOptions o;
    } variants[] = {
        {"ansi.pst", {FileFormat::Ansi, CryptMethod::Permute, false, 0}},
        {"unicode.pst", {FileFormat::Unicode, CryptMethod::Cyclic, false, 0}},
        {"unicode-plain.pst", {FileFormat::Unicode, CryptMethod::None, false, 0}},
        {"4k.pst", {FileFormat::Unicode4K, CryptMethod::None, true, 0}},
    };
    for (const auto& v : variants) {
        std::vector<SimpleMessage> msgs;
        for (int i = 0; i < 3; ++i) {
            // The first message's attachment is 9000 bytes, above 3000, so it goes to a subnode
            // split over two blocks; the others are 40 bytes and stay in the heap page.
            SimpleMessage m{"IPM.Note", {}, "a.txt", Bytes(i == 0 ? 9000 : 40, uint8_t('a' + i))};
            // BuildSimpleStore stores subjects as given, so each is encoded here for its variant's
            // format.
            m.subject = v.o.format == FileFormat::Ansi ? Str("hello") : Utf16("hello");
            msgs.push_back(m);
        }
        Bytes f = BuildSimpleStore(msgs, v.o);
        std::ofstream(std::string(argv[1]) + "/" + v.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
    return 0;
}
