// One stored item as the conversions read it: the opened message, the fixed
// set of properties read in one call, its recipient rows, and the values
// derived from them (class tests, flags, dates, code page).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/interfaces.h"

namespace Talvex::MAPI {

namespace PM = Platform::Mapi;

// Slots of the property array, in the order they are read.
enum MessageProp : size_t {
    kMessageClass,
    kMessageFlags,
    kClientSubmitTime,
    kSenderAddrType,
    kSenderEmailAddress,
    kSenderName,
    kSenderEntryId,
    kSubject,
    kBody,
    kHtml,
    kInternetCpid,
    kMessageCodepage,
    kLastVerbExecuted,
    kFlagStatus,
    kEntryId,
    kSentRepresentingAddrType,
    kSentRepresentingEntryId,
    kSentRepresentingEmailAddress,
    kSentRepresentingName,
    kReplyRecipientNames,
    kReplyRecipientEntries,
    kTransportMessageHeaders,
    kImportance,
    kInternetMessageId,
    kMessageDeliveryTime,
    kUrlName,
    kMessageSize,
    kStoreSupportMask,
    kRtfInSync,
    kSearchKey,
    // Beyond the classic set: the other times an item may carry (an unsent
    // item has no delivery or submit time, but always a creation time) and
    // the SMTP forms of the sender addresses that Exchange files keep beside
    // their internal ones.
    kProviderSubmitTime,
    kCreationTime,
    kLastModificationTime,
    kSenderSmtpAddress,
    kSentRepresentingSmtpAddress,
    kMessagePropCount
};

// The tags of those slots.
const std::vector<uint32_t>& MessagePropTags();

// Columns of a recipient row, in order.
enum RecipientColumn : size_t { kRecipDisplayName, kRecipEntryId, kRecipAddrType, kRecipEmailAddress, kRecipType };
const std::vector<uint32_t>& RecipientColumns();

// Message flag bits.
constexpr uint32_t MSGFLAG_READ = 0x1;
constexpr uint32_t MSGFLAG_UNSENT = 0x8;
constexpr uint32_t MSGFLAG_HASATTACH = 0x10;
constexpr uint32_t MSGFLAG_FROMME = 0x20;

// Text of a time for item log lines and the Date field:
// "Tue, 3 Feb 2009 14:05:09 -0000" (UTC, English), "No Date" for -1.
std::string DateText(int64_t fileTime);

// The code page the program's own "ANSI" text is in (UTF-8 on Linux).
uint32_t SystemAnsiCodePage();

class MapiMessage {
public:
    MapiMessage() = default;
    MapiMessage(const MapiMessage&) = delete;
    MapiMessage& operator=(const MapiMessage&) = delete;

    // Reads the properties and recipient rows; throws HRException when a
    // step fails.
    void Initialize(std::shared_ptr<PM::Message> message);
    void Clear();
    bool IsInitialized() const { return initialized_; }

    PM::Message& Object() const { return *message_; }
    std::shared_ptr<PM::Message> ObjectPtr() const { return message_; }
    // The value or error value of one slot.
    const PM::PropValue& Prop(MessageProp slot) const { return props_[slot]; }
    bool Has(MessageProp slot) const { return !props_[slot].IsError(); }
    // Text (or bytes) of a slot, none when absent.
    std::optional<std::string> String(MessageProp slot) const;
    std::optional<int64_t> Long(MessageProp slot) const;
    const PM::RowSet& Recipients() const { return recipients_; }

    std::optional<std::string> MessageClass() const { return String(kMessageClass); }
    bool IsMail() const;
    bool IsContact() const;
    bool IsAppointment() const;
    // Whether the file's map of named properties is damaged and this item
    // keeps fields under names it no longer tells: those read as absent.
    bool LosesNamedValues() const;
    bool IsTask() const;
    bool IsMeetingRequest() const;
    bool IsDistributionList() const;

    bool IsUnread() const;
    bool IsUnsent() const;
    bool HasAttachments() const;
    bool IsFromMe() const;
    bool IsReplied() const;
    bool IsForwarded() const;
    bool IsFlagged() const;

    // PR_INTERNET_CPID, else PR_MESSAGE_CODEPAGE, else the system code page.
    uint32_t CodePage() const;
    std::optional<std::string> Subject() const { return String(kSubject); }
    // FILETIME ticks, -1 when absent.
    int64_t SubmitTime() const;
    int64_t DeliveryTime() const;
    const std::string& SubmitDateText();
    const std::string& DeliveryDateText();
    uint32_t Size() const;
    std::optional<std::string> UrlName() const { return String(kUrlName); }
    std::string EntryId() const { return String(kEntryId).value_or(std::string()); }
    std::string SearchKey() const { return String(kSearchKey).value_or(std::string()); }
    // PR_BODY_W came back, or is too large for a property read.
    bool HasPlainBody() const;
    // The item's categories in stored order; empty when it has none.
    std::vector<std::string> Keywords() const;

private:
    std::shared_ptr<PM::Message> message_;
    std::vector<PM::PropValue> props_ = std::vector<PM::PropValue>(kMessagePropCount);
    PM::RowSet recipients_;
    std::string submitText_;
    std::string deliveryText_;
    bool initialized_ = false;
};

// Class tests on a class text (the same rules as MapiMessage's).
bool IsMailClass(const std::string& cls);
bool IsContactClass(const std::string& cls);
bool IsAppointmentClass(const std::string& cls);
bool IsTaskClass(const std::string& cls);
bool IsMeetingRequestClass(const std::string& cls);

}  // namespace Talvex::MAPI
