// The text of a report item (delivery, non-delivery, read and not-read
// receipts: classes REPORT.*). Outlook keeps most reports without a body
// and draws their text from the report properties when it shows them; a
// report imported as a mail must carry that text itself, or the user finds
// an empty message. The text is built in the catalog's language from what
// the item stores: the original subject and time, and per recipient its
// name, address, time and the reason the server gave.
#pragma once

#include <optional>
#include <string>

#include "store/mapi_message.h"

namespace Talvex::MAPI {

// A report class: "REPORT." followed by the class of the item reported on.
bool IsReportClass(const std::string& messageClass);

// The report's text (UTF-8, CR LF line ends): the item's own report text
// (PR_REPORT_TEXT) when it has one, after a headline for the kind of report
// and the original subject, time and recipients. None for a non-report.
std::optional<std::string> ReportText(const MapiMessage& message);

}  // namespace Talvex::MAPI
