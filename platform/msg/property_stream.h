// The property stream of one .msg object (__properties_version1.0) and the
// __substg1.0_ streams that hold its variable-length and multi-valued values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mapi/prop_value.h"
#include "platform/msg/compound_file.h"

namespace Talvex::Platform::Msg {

// What the property stream's header holds for each kind of object.
enum class ObjectKind { TopMessage, EmbeddedMessage, Recipient, Attachment };

// "__substg1.0_" + the tag in 8 upper-case hex digits (+ "-" + the value
// index, for one value of a variable-size multi-valued property).
std::string ValueStreamName(uint32_t tag);
std::string ValueStreamName(uint32_t tag, uint32_t index);

class PropertyStream {
public:
    explicit PropertyStream(ObjectKind kind) : kind_(kind) {}

    // Writes the value's streams into `storage` and records its entry. Text
    // (PT_STRING8 or PT_UNICODE, held as UTF-8) is stored as PT_UNICODE.
    // Types a .msg cannot hold (errors, objects, PT_NULL) are skipped.
    bool Add(CompoundFileWriter& file, CompoundFileWriter::EntryId storage, const Mapi::PropValue& value);
    // Records an entry whose value was written by the caller: `size` is the
    // stream size, or 0xFFFFFFFF for an embedded message storage.
    void AddStreamEntry(uint32_t tag, uint32_t size);

    void SetCounts(uint32_t recipients, uint32_t attachments) {
        recipients_ = recipients;
        attachments_ = attachments;
    }

    // Writes __properties_version1.0 into `storage`.
    bool Write(CompoundFileWriter& file, CompoundFileWriter::EntryId storage) const;

private:
    struct Entry {
        uint32_t tag;
        uint64_t value;  // the 8-byte value field
    };
    bool AddMultiValued(CompoundFileWriter& file, CompoundFileWriter::EntryId storage, const Mapi::PropValue& v,
                        uint32_t tag);

    ObjectKind kind_;
    std::vector<Entry> entries_;
    uint32_t recipients_ = 0;
    uint32_t attachments_ = 0;
};

}  // namespace Talvex::Platform::Msg
