// Entry IDs this layer makes and reads: PST object entry IDs, one-off
// address entry IDs and the entry IDs of PST message stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Talvex::Platform::Mapi {

// flags (4) + store record key (16) + NID (4).
std::string MakePstEntryId(const std::string& recordKey, uint32_t nid);
// The record key and NID of a 24-byte PST entry ID.
bool ParsePstEntryId(const std::string& entryId, std::string& recordKey, uint32_t& nid);

struct OneOffAddress {
    std::string displayName;  // UTF-8
    std::string addressType;
    std::string emailAddress;
    bool unicode = true;  // strings stored as UTF-16LE
    uint16_t flags = 0;   // the flags word as stored
};

extern const std::string kOneOffProviderUid;  // 81 2B 1F A4 BE A3 10 19 9D 6E 00 DD 01 0F 54 02

bool IsOneOffEntryId(const std::string& entryId);
// 8-bit one-offs are in the writer's code page: Windows-1252 unless the
// caller knows better (the code page of the item that holds the entry ID).
std::optional<OneOffAddress> ParseOneOffEntryId(const std::string& entryId, uint32_t ansiCodePage = 1252);
std::string MakeOneOffEntryId(const OneOffAddress& address);
// "SMTP:USER@EXAMPLE.COM" with a terminating NUL, as MAPI forms search keys.
std::string OneOffSearchKey(const OneOffAddress& address);

// The entry ID of a PST store in the stores table: a wrapped store entry ID
// naming the PST provider and the file.
std::string MakePstStoreEntryId(const std::string& path);
std::optional<std::string> PathOfPstStoreEntryId(const std::string& entryId);

// The PST provider's UID, answered as PR_MDB_PROVIDER.
extern const std::string kPstProviderUid;

}  // namespace Talvex::Platform::Mapi
