// Which of an item's times dates it. A mail needs a Date header and the
// server a received date; an item that was never sent (a draft) or never
// delivered lacks the usual ones, and the zero FILETIME (1 January 1601) that
// a missing time would turn into is a visible fault in every mail client. So
// each use names its order of preference over all the times an item carries,
// and a time outside any real mail's range counts as missing.
#pragma once

#include <cstdint>

#include "store/mapi_message.h"

namespace Talvex::MAPI {

// A FILETIME that can date a mail: from 1970 up to (not including) 4501,
// Outlook's "none" date. Anything else (0, -1, 1601, all ones) is missing.
bool IsUsableTime(int64_t fileTime);

// The time of the Date header: client submit, then delivery, provider
// submit, creation, last modification; -1 when none is usable.
int64_t MailDateTime(const MapiMessage& message);

// The received date the server files the item under: for an item below the
// sent folder its client submit time first, otherwise the delivery time
// first; then delivery, provider submit, client submit, creation, last
// modification. -1 when none is usable.
int64_t ReceivedTime(const MapiMessage& message, bool underSentFolder);

}  // namespace Talvex::MAPI
