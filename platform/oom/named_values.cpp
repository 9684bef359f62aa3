/*
 * Resolves every name to a property id in one call, builds a tag of the requested type per name
 * (id 0 for an unknown name), and reads them all in one GetProps. Slots are then repaired: id 0
 * becomes a MAPI_E_NOT_FOUND error, and a binary value GetProps refuses for size is read again
 * through its stream.
 */
#include "platform/oom/named_values.h"

namespace Talvex::Oom {

using namespace Platform::Mapi;

HRESULT GetNamedValues(MapiProp& object, const std::vector<NamedTag>& names, std::vector<PropValue>& values) {
    std::vector<NamedProperty> wanted;
    wanted.reserve(names.size());
    for (const NamedTag& n : names) wanted.push_back({*n.set, MNID_ID, n.lid, {}});
    std::vector<uint32_t> ids;
    HRESULT hr = object.GetIDsFromNames(wanted, 0, ids);
    if (Failed(hr)) return hr;
    std::vector<uint32_t> tags;
    tags.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const bool known = i < ids.size() && PROP_TYPE(ids[i]) != PT_ERROR;
        // An unknown name still takes a slot; id 0 is never a stored property.
        tags.push_back(PROP_TAG(names[i].type, known ? PROP_ID(ids[i]) : 0));
    }
    hr = object.GetProps(tags, 0, values);
    if (Failed(hr)) return hr;
    values.resize(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        if (PROP_ID(tags[i]) == 0) {
            values[i] = PropValue::MakeError(tags[i], MAPI_E_NOT_FOUND);
            continue;
        }
        // Only PT_BINARY slots reported as MAPI_E_NOT_ENOUGH_MEMORY are retried; if the stream
        // cannot be opened or read, the error value stays in the slot.
        if (values[i].Error() != MAPI_E_NOT_ENOUGH_MEMORY || names[i].type != PT_BINARY) continue;
        std::shared_ptr<Stream> stream;
        std::string bytes;
        if (Succeeded(OpenPropertyStream(object, tags[i], stream)) && Succeeded(ReadAll(*stream, bytes)))
            values[i] = PropValue::String(tags[i], std::move(bytes));
    }
    return S_OK;
}

}  // namespace Talvex::Oom
