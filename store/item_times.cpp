/*
 * Picks the time that dates an item. Each use tries the item's time properties in its own fixed
 * order and takes the first one that is present and inside the usable range.
 */
#include "store/item_times.h"

#include <initializer_list>

namespace Talvex::MAPI {

namespace {

constexpr int64_t kUnixEpoch = 116444736000000000LL;    // 1970-01-01 00:00 UTC
constexpr int64_t kOutlookNone = 915151392000000000LL;  // 4501-01-01 00:00 UTC: Outlook's "no date"

int64_t FirstUsable(const MapiMessage& message, std::initializer_list<MessageProp> order) {
    for (MessageProp slot : order) {
        auto t = message.Long(slot);
        // An absent slot and one outside the range are both skipped; when every slot is skipped
        // the result is -1.
        if (t && IsUsableTime(*t)) return *t;
    }
    return -1;
}

}  // namespace

bool IsUsableTime(int64_t fileTime) { return fileTime >= kUnixEpoch && fileTime < kOutlookNone; }

int64_t MailDateTime(const MapiMessage& message) {
    return FirstUsable(
        message, {kClientSubmitTime, kMessageDeliveryTime, kProviderSubmitTime, kCreationTime, kLastModificationTime});
}

// The two orders differ only in whether client submit time or delivery time comes first.
int64_t ReceivedTime(const MapiMessage& message, bool underSentFolder) {
    if (underSentFolder)
        return FirstUsable(message, {kClientSubmitTime, kMessageDeliveryTime, kProviderSubmitTime, kCreationTime,
                                     kLastModificationTime});
    return FirstUsable(
        message, {kMessageDeliveryTime, kProviderSubmitTime, kClientSubmitTime, kCreationTime, kLastModificationTime});
}

}  // namespace Talvex::MAPI
