// Appointments and tasks of the store converted into the calendar model: the
// item's object-model view (platform/oom) and its message fill a
// CalendarItem whose default invite holds the series (or the single item),
// with one exception invite per changed occurrence and one cancellation per
// deleted one. Nothing here talks to the network.
//
//   Mail::ConversionContext context{targetAccount, params.convertOrganizer, params.organizerAddresses, &session};
//   Mail::CalendarItem item;
//   Mail::ConversionReport report;
//   Mail::OOMApptToTalvexAppt(message, item, context, report);   // or OOMTaskToTalvexAppt
//   for (const std::string& problem : report.problems) ...      // reported by item; the item still goes
//
// A zone that cannot be used throws InvalidTimezone (the import skips the
// item with WARN_INVALID_TIMEZONE); a message that cannot be read throws
// HRException.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_item.h"
#include "store/address_triple.h"
#include "store/mapi_message.h"
#include "store/store.h"

namespace Talvex::Mail {

struct ConversionContext {
    ConversionContext(std::string targetAccount, bool convertOrganizer,
                      std::multimap<std::string, std::string> organizerAddresses, MAPI::Session* session);

    std::string targetAccount;
    std::string localPart;  // the target account before its "@"
    bool convertOrganizer = true;
    // Old organizer addresses by target account (the configuration's list).
    std::multimap<std::string, std::string> organizerAddresses;
    // Gives each invite the MIME form of its message (its attachments);
    // none leaves the invites without one.
    MAPI::Session* session = nullptr;
    // Exchange addresses to SMTP; the session's translation unless a test sets another.
    std::function<Platform::Mapi::HRESULT(const MAPI::AddressTriple&, std::string&)> resolve;
    // More exceptions than this and none are converted. Unset: the
    // setting, read only for an item that has exceptions (most have none,
    // and the settings file would be read again for each item).
    std::optional<uint32_t> exceptionThreshold;
};

struct ConversionReport {
    // Each a sentence naming the part of the item that could not be kept.
    std::vector<std::string> problems;
    bool tooManyExceptions = false;
    size_t exceptionCount = 0;
};

// 0 on success; the MAPI code of a failed step otherwise.
int32_t OOMApptToTalvexAppt(MAPI::MapiMessage& message, CalendarItem& item, const ConversionContext& context,
                            ConversionReport& report);
int32_t OOMTaskToTalvexAppt(MAPI::MapiMessage& message, CalendarItem& item, const ConversionContext& context,
                            ConversionReport& report);

// The success flag and the "until" flag of a recurrence blob's end type.
struct RecurUntil {
    bool ok = false;
    bool until = false;
};
RecurUntil IsRecurUntil(bool isAppointment, std::string_view blob);

}  // namespace Talvex::Mail
