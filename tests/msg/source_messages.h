// Messages read through a store (the PST-backed one in these tests), what
// they hold, and the comparison of a written .msg, as olefile and msgconvert
// read it, with that source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/mapi/interfaces.h"
#include "tests/msg/readers.h"

namespace Talvex::Platform::Msg::Sources {

struct SourceMessage;

struct SourceAttachment {
    std::string name;
    bool embedded = false;
    // File attachments: the data's size and CRC-32, read in chunks so that a
    // large attachment is never held whole.
    uint64_t size = 0;
    uint32_t crc = 0;
    std::shared_ptr<SourceMessage> message;  // embedded ones
};

struct SourceMessage {
    std::string folder;
    std::shared_ptr<Mapi::Message> message;
    std::string subject;
    std::string body;
    std::string html;
    std::string senderName, senderAddress;
    struct Recipient {
        std::string name;
        std::string address;  // SMTP ones only
        int64_t type = 0;     // MAPI_TO, MAPI_CC, MAPI_BCC
    };
    std::vector<Recipient> recipients;  // in table order
    std::vector<SourceAttachment> attachments;
    // Some attachment data (here or in an embedded message) cannot be read
    // through the store.
    bool unreadable = false;
};

// A text property, also when the store hands it out only as a stream.
std::string TextProp(Mapi::MapiProp& obj, uint32_t tag);

SourceMessage Describe(std::shared_ptr<Mapi::Message> message, const std::string& folder);

// Every message of every folder of the PST at `pst`.
std::vector<SourceMessage> AllMessages(const std::string& pst, std::shared_ptr<Mapi::MsgStore>& store);

// Whitespace runs as one blank, no carriage returns, none at the ends.
std::string Collapse(const std::string& s);

// Expects the readers' view of a written message to match its source:
// subject, addresses, body, attachment names, sizes and bytes, embedded
// messages recursively. `storage` is the path prefix of the message's
// storage in the file ("" for the top message). Returns the number of file
// attachments compared.
size_t ExpectReadBack(const SourceMessage& s, Readers::OleListing& listing, const nlohmann::json& mime,
                      const std::string& storage = "");

// Every message of a PST, written as .msg into a temporary directory and
// read back by both readers.
struct ReadBack {
    std::shared_ptr<Mapi::MsgStore> store;
    std::vector<SourceMessage> messages;
    std::vector<size_t> written;  // indexes of `messages` that were written
    std::vector<std::string> paths;
    std::vector<Readers::OleListing> listings;  // of the written ones, in order
    std::vector<nlohmann::json> mimes;
    std::shared_ptr<Readers::TempDir> dir;
};

// Writes every message of `pst` (expecting those whose attachment data the
// store cannot read to be refused and leave no file) and expects each
// written one to read back as its source.
ReadBack WriteAndReadBack(const std::string& pst);

}  // namespace Talvex::Platform::Msg::Sources
