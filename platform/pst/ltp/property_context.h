// Property context: the properties of one object (store, folder, message,
// attachment, name map), read lazily from a heap-on-node.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/pst/ltp/heap.h"
#include "platform/pst/ltp/prop_value.h"
#include "platform/pst/ltp/stream.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

class PropertyContext {
public:
    // Values larger than this are returned with notLoaded set by All();
    // Get() and OpenStream() read any size.
    static constexpr uint64_t kDefaultLoadLimit = 1u << 20;

    PropertyContext() = default;
    static Result<PropertyContext> Open(const Node& node, uint32_t codePage = 1252);
    // Properties known without the object's own context, such as the row a
    // folder's parent keeps of it in its hierarchy table: a stand-in for a
    // context that cannot be read. Values are kept as given.
    static PropertyContext FromValues(Nid nid, std::vector<PropValue> values);
    // Made by FromValues.
    bool IsStandIn() const { return values_ != nullptr; }

    Nid nid() const { return values_ ? valuesNid_ : heap_.node().nid(); }
    // Code page used to convert String8 values to UTF-8.
    uint32_t CodePage() const { return codePage_; }
    void SetCodePage(uint32_t codePage) { codePage_ = codePage; }

    // Tags (id << 16 | type) of every property present.
    const std::vector<uint32_t>& Tags() const { return tags_; }
    bool Has(uint16_t propId) const;

    // Every property; values over `loadLimit` come back with notLoaded set.
    // A value that cannot be read is reported in `errors` (when given) and
    // left out; the other properties are still returned.
    std::vector<PropValue> All(uint64_t loadLimit = kDefaultLoadLimit, std::vector<Error>* errors = nullptr) const;
    // One property by id (any type stored under that id); NotFound if absent.
    Result<PropValue> Get(uint16_t propId, uint64_t loadLimit = UINT64_MAX) const;
    // The value of a String/String8/Binary/Object property as a stream.
    Result<ValueStream> OpenStream(uint16_t propId) const;

    // Convenience accessors; nullopt when absent or unreadable.
    std::optional<std::string> String(uint16_t propId) const;
    std::optional<int64_t> Integer(uint16_t propId) const;
    std::optional<std::string> Binary(uint16_t propId) const;

    const Heap& heap() const { return heap_; }

private:
    struct Entry {
        uint32_t tag;
        uint32_t value;  // inline value or HNID
    };
    const Entry* FindEntry(uint16_t propId) const;
    const PropValue* FindValue(uint16_t propId) const;
    Result<PropValue> Decode(const Entry& e, uint64_t loadLimit) const;

    Heap heap_;
    uint32_t codePage_ = 1252;
    std::vector<Entry> entries_;  // sorted by id
    std::vector<uint32_t> tags_;
    std::shared_ptr<const std::vector<PropValue>> values_;  // a stand-in's values, by tag
    Nid valuesNid_ = 0;
};

// Decodes the stored bytes of a variable-size or multi-valued property into
// `v` (whose tag is set). Shared by property and table contexts.
Status DecodeValueBytes(std::span<const uint8_t> raw, uint32_t codePage, PropValue& v);
// Reads the value an HNID points at into `v` (tag set); values over `loadLimit`
// are left unloaded with their size.
Result<PropValue> DecodeHnidValue(const Heap& heap, uint32_t hnid, PropValue v, uint64_t loadLimit, uint32_t codePage);

}  // namespace Talvex::Pst
