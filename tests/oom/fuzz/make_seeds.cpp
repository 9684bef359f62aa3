// Writes the fuzzer's seeds: the weekly blob Outlook wrote (two moved and one
// deleted occurrence) and its pattern part alone, as a task stores it.
#include <cctype>
#include <fstream>
#include <string>

namespace {

std::string Hex(const std::string& hex) {
    std::string digits, out;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string weekly =
        Hex("04300430 0B20 0100 0000 C0210000 01000000 00000000 04000000 23200000 0A000000 00000000"
            "03000000 805C070D 40AB070D A0D2070D 02000000 40AB070D A0D2070D 2035070D DF80E95A"
            "06300000 09300000 E0010000 FE010000 0200 5CAD070D 7AAD070D 20AD070D 0002"
            "F8D4070D 16D5070D 80D4070D 0002 00000000 04000000 00000000 00000000 04000000 00000000 00000000 00000000");
    std::ofstream(std::string(argv[1]) + "/appointment", std::ios::binary) << weekly;
    std::ofstream(std::string(argv[1]) + "/task", std::ios::binary) << weekly.substr(0, 74);
    return 0;
}
