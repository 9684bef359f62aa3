// The IMAPIProp calls shared by every object of this layer.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/mapi/backend.h"
#include "platform/mapi/streams.h"

namespace Talvex::Platform::Mapi {

// Named-property ids of one open store: the store's own map, plus ids handed
// out for names a read-only store does not hold.
class NameRegistry {
public:
    explicit NameRegistry(std::shared_ptr<StoreBackend> backend) : backend_(std::move(backend)) {}
    HRESULT IdsFromNames(const std::vector<NamedProperty>& names, uint32_t flags, std::vector<uint32_t>& tags);
    HRESULT NamesFromIds(const std::vector<uint32_t>& tags, std::vector<NamedProperty>& names,
                         std::vector<bool>& found);

private:
    struct NameHash {
        size_t operator()(const NamedProperty& n) const;
    };

    std::optional<uint32_t> Find(const NamedProperty& name);
    std::optional<uint32_t> Lookup(const NamedProperty& name) const;
    std::optional<uint32_t> AddLocal(const NamedProperty& name);

    std::shared_ptr<StoreBackend> backend_;
    std::map<NamedProperty, uint32_t> localIds_;
    std::map<uint32_t, NamedProperty> localNames_;
    // Each item of a kind asks for the same names again: the answers given,
    // by name (an id never changes; a name found missing is kept only for a
    // read-only store, where only this registry can add it).
    std::mutex foundLock_;
    std::unordered_map<NamedProperty, std::optional<uint32_t>, NameHash> found_;
};

template <class Base>
class PropObject : public Base {
public:
    explicit PropObject(std::shared_ptr<NameRegistry> names, const FaultPlan* faults)
        : names_(std::move(names)), faults_(faults) {}

    HRESULT GetProps(const std::vector<uint32_t>& tags, uint32_t flags, std::vector<PropValue>& values) override {
        values.clear();
        if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
        std::vector<uint32_t> asked = tags.empty() ? AllTags(flags) : tags;
        values.reserve(asked.size());
        bool errors = false;
        for (uint32_t tag : asked) {
            const uint32_t resolved = ResolveUnspecified(tag, flags);
            PropValue v = ValueForTag(Find(PROP_ID(resolved)), resolved, true);
            if (faults_ && std::count(faults_->failingTags.begin(), faults_->failingTags.end(), tag))
                v = PropValue::MakeError(tag, MAPI_E_CORRUPT_DATA);
            errors |= v.IsError();
            values.push_back(std::move(v));
        }
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    }

    HRESULT GetPropList(uint32_t flags, std::vector<uint32_t>& tags) override {
        if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
        tags = AllTags(flags);
        return S_OK;
    }

    HRESULT OpenProperty(uint32_t tag, const Guid& iid, uint32_t flags, std::shared_ptr<Unknown>& out) override {
        out.reset();
        if (flags & (MAPI_CREATE | MAPI_MODIFY)) return MAPI_E_NO_ACCESS;
        if (!(iid == IID_IStream)) return OpenObject(tag, iid, flags, out);
        const PropValue* found = Find(PROP_ID(tag));
        if (!found) return MAPI_E_NOT_FOUND;
        if (found->IsError()) return found->Error();  // stored but unreadable
        const PropValue& v = *found;
        if (!StreamTypeAnswers(v.Type(), PROP_TYPE(tag))) return MAPI_E_NOT_FOUND;
        if (!v.deferred) {
            out = std::make_shared<BytesStream>(v.s);
            return S_OK;
        }
        std::shared_ptr<Stream> stream;
        HRESULT hr = OpenDeferred(PROP_ID(tag), stream);
        if (Failed(hr)) return hr;
        out = std::move(stream);
        return S_OK;
    }

    HRESULT GetIDsFromNames(const std::vector<NamedProperty>& names, uint32_t flags,
                            std::vector<uint32_t>& tags) override {
        if (!names_) return MAPI_E_NO_SUPPORT;
        return names_->IdsFromNames(names, flags, tags);
    }

    HRESULT GetNamesFromIDs(const std::vector<uint32_t>& tags, std::vector<NamedProperty>& names,
                            std::vector<bool>& found) override {
        if (!names_) return MAPI_E_NO_SUPPORT;
        return names_->NamesFromIds(tags, names, found);
    }

protected:
    virtual const PropMap& Props() = 0;
    // Properties this layer computes for the object, answered in place of
    // stored ones of the same id. Kept apart so that an object can answer
    // its stored properties where they are, without a copy of them all.
    virtual const PropMap* Computed() { return nullptr; }
    virtual HRESULT LoadDeferred(uint32_t, std::string&) { return MAPI_E_NOT_FOUND; }
    // A deferred value as a stream; by default over the bytes LoadDeferred reads.
    virtual HRESULT OpenDeferred(uint32_t id, std::shared_ptr<Stream>& out) {
        std::string bytes;
        HRESULT hr = LoadDeferred(id, bytes);
        if (Succeeded(hr)) out = std::make_shared<BytesStream>(std::move(bytes));
        return hr;
    }
    virtual HRESULT OpenObject(uint32_t, const Guid&, uint32_t, std::shared_ptr<Unknown>&) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }

    std::shared_ptr<NameRegistry> names_;
    const FaultPlan* faults_;

private:
    // PT_UNSPECIFIED strings come back as PT_UNICODE with MAPI_UNICODE, else
    // as PT_STRING8.
    uint32_t ResolveUnspecified(uint32_t tag, uint32_t flags) {
        if (PROP_TYPE(tag) != PT_UNSPECIFIED) return tag;
        const PropValue* v = Find(PROP_ID(tag));
        if (!v || v->IsError()) return tag;
        return PROP_TAG(StringType(v->Type(), flags), PROP_ID(tag));
    }

    const PropValue* Find(uint32_t id) {
        if (const PropMap* computed = Computed()) {
            auto it = computed->find(id);
            if (it != computed->end()) return &it->second;
        }
        const PropMap& props = Props();
        auto it = props.find(id);
        return it == props.end() ? nullptr : &it->second;
    }

    static uint32_t StringType(uint32_t t, uint32_t flags) {
        uint32_t base = t & ~MV_FLAG;
        if (base != PT_UNICODE && base != PT_STRING8) return t;
        return (t & MV_FLAG) | ((flags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8);
    }

    // A stored value that cannot be read (a damaged block) is listed all the
    // same, with the type it has: asked for, it answers its error, so that
    // its loss shows instead of the property seeming never to have existed.
    std::vector<uint32_t> AllTags(uint32_t flags) {
        static const PropMap none;
        const PropMap& stored = Props();
        const PropMap* computedMap = Computed();
        const PropMap& computed = computedMap ? *computedMap : none;
        std::vector<uint32_t> tags;
        tags.reserve(stored.size() + computed.size());
        auto add = [&](uint32_t id, const PropValue& v) {
            const uint32_t type = v.IsError() && v.errorType != PT_UNSPECIFIED ? v.errorType : v.Type();
            tags.push_back(PROP_TAG(StringType(type, flags), id));
        };
        // Both in id order, as one map of them would list them.
        auto s = stored.begin();
        auto c = computed.begin();
        while (s != stored.end() || c != computed.end()) {
            if (c == computed.end() || (s != stored.end() && s->first < c->first)) {
                add(s->first, s->second);
                ++s;
            } else {
                if (s != stored.end() && s->first == c->first) ++s;  // the computed one answers
                add(c->first, c->second);
                ++c;
            }
        }
        return tags;
    }

    static bool StreamTypeAnswers(uint32_t stored, uint32_t wanted) {
        auto bytesLike = [](uint32_t t) {
            return t == PT_BINARY || t == PT_STRING8 || t == PT_UNICODE || t == PT_OBJECT;
        };
        if (wanted == PT_UNSPECIFIED || wanted == stored) return bytesLike(stored);
        return bytesLike(stored) && bytesLike(wanted) && stored != PT_OBJECT && wanted != PT_OBJECT;
    }
};

}  // namespace Talvex::Platform::Mapi
