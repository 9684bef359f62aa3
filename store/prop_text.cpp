/*
 * Turns one GetProps result into optional text or bytes: a present value as read, none for a
 * missing property, the whole stream for a value too large to read, and a throw for any other
 * error.
 */
#include "store/prop_text.h"

#include "core/exceptions.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

std::optional<std::string> ReadValueText(MapiProp& object, const PropValue& read, uint32_t tag) {
    if (!read.IsError()) return read.s;
    if (read.Error() == MAPI_E_NOT_FOUND) return std::nullopt;
    if (read.Error() != MAPI_E_NOT_ENOUGH_MEMORY) TALVEX_THROW_HR(read.Error());
    std::shared_ptr<Stream> stream;
    HRESULT hr = OpenPropertyStream(object, tag, stream);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    std::string text;
    hr = ReadAll(*stream, text);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    const uint32_t type = PROP_TYPE(tag);
    // Only string types are cut at a NUL; a binary value read through its stream keeps every byte.
    if (type == PT_UNICODE || type == PT_STRING8)
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace Talvex::MAPI
