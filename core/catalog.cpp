#include "core/catalog.h"

namespace Talvex {
namespace {
std::map<std::string, std::string, std::less<>>& Entries() {
    static std::map<std::string, std::string, std::less<>> m;
    return m;
}
}  // namespace

void MessageCatalog::Load() {}

std::string MessageCatalog::Text(std::string_view key) {
    auto it = Entries().find(key);
    return it == Entries().end() ? std::string(key) : it->second;
}

void MessageCatalog::Set(std::map<std::string, std::string, std::less<>> entries) { Entries() = std::move(entries); }

}  // namespace Talvex
