// The calendar layer: appointments and tasks as the server stores them. The
// conversion of a store item fills a CalendarItem; BuildCalendarRequest turns
// it into the SetAppointmentRequest / SetTaskRequest the import appends to
// its batch. Nothing here talks to the network or reads a PST.
//
//   Mail::CalendarItem item;                          // stamped now
//   item.uid = Mail::UidFromGlobalObjectId(goid);     // or a generated one
//   item.folderId = 10;
//   Mail::Invite& series = *item.defaultInvite;
//   Mail::TimezoneDef& tz = series.AddTimezone("");
//   tz = Mail::StoreTimezoneDef(tzStruct, description, now);  // the store's 48-byte structure and
//                                                     // zone name, each optional (the machine's zone instead)
//   // By hand: offsets in minutes east of UTC, changes as {week (5 = last), weekday, month, h, m, s}:
//   //   tz.standardOffset = 60; tz.daylightOffset = 120;
//   //   tz.standard = {5, 0, 10, 3, 0, 0}; tz.daylight = {5, 0, 3, 2, 0, 0};
//   Mail::Comp& comp = series.AddComponent();         // initial values: busy, opaque, confirmed
//   comp.name = subject;
//   comp.startTz = comp.endTz = &tz;
//   // Dates are model dates (model_time.h): OLE automation dates on the
//   // machine's clock. A wall time of the item's own zone converts with
//   // ConvertTzDoubleToLocalDouble, which throws InvalidTimezone (the import
//   // reports WARN_INVALID_TIMEZONE) for a zone that cannot be used.
//   comp.start = *Mail::ConvertTzDoubleToLocalDouble(&tz, patternStart);
//   comp.end = *Mail::UtcToLocalDate(endUtcSeconds);
//   comp.AddRule({Mail::RecurrenceKind::Weekly, 1, 0x02, 0, false, 10});  // Mondays, 10 times
//   comp.organizer = Mail::Attendee{"Ann", "ann@example.com", Mail::Role::Chair};
//   comp.SetIsPrivate(message);                       // the store's "private" flag
//   Mail::Invite& moved = item.AddException();        // or AddCancellation(); zones of its own
//   Mail::Comp& occurrence = moved.AddComponent();    // recurrenceId = its scheduled start
//   series.mime.FromString(mimeText); series.mime.Parse();  // the store message as MIME
//   series.plainDescription = body;                   // an HTML one alone is sent as text/html
//   for (auto& a : Mail::ExtractAttachments(item))    // every invite's attachments
//       a->uploadId = mailbox.UploadWithRelogon(*a->content, a->size, &a->partHeader).value_or("");
//   Mail::BuiltRequest built = Mail::BuildCalendarRequest(item, Mail::kKindAppointment);
//   if (built.status) ...                             // 8: neither appointment nor task, no request
//   int64_t rid = mailbox.AppendToBatch(*built.request);
//
// Ownership: the item owns its invites; an invite owns its components, zones
// and attachment records; a component points at zones of its own invite.
#pragma once

#include "calendar/attachments.h"
#include "calendar/attendee.h"
#include "calendar/calendar_item.h"
#include "calendar/codes.h"
#include "calendar/comp.h"
#include "calendar/date_text.h"
#include "calendar/invite.h"
#include "calendar/model_time.h"
#include "calendar/recurrence_rule.h"
#include "calendar/request_builder.h"
#include "calendar/timezone_def.h"
#include "calendar/uid.h"
