/*
 * Builds the readable text of a report item from its stored properties. IsReportClass picks out
 * report classes, and HeadlineKey maps the class suffix to a catalog key. ReportProps reads the
 * three item-level values and RecipientLines reads one line per recipient; ReportText joins them,
 * in this order: headline, subject, sent time, recipients and the item's own report text.
 */
#include "store/report_text.h"

#include <strings.h>

#include "core/catalog.h"
#include "core/format.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

// The length check comes first, so a suffix longer than the string never makes the pointer start
// before the string.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Suffixes are matched without regard to case and include their dot, so "REPORT.IPM.Note.NDR"
// gives REPORT_NDR_TEXT and cannot also match ".DR".
const char* HeadlineKey(const std::string& cls) {
    if (EndsWithNoCase(cls, ".NDR")) return "REPORT_NDR_TEXT";
    if (EndsWithNoCase(cls, ".DR")) return "REPORT_DR_TEXT";
    if (EndsWithNoCase(cls, ".IPNNRN")) return "REPORT_NOT_READ_TEXT";
    if (EndsWithNoCase(cls, ".IPNRN")) return "REPORT_READ_TEXT";
    return "REPORT_OTHER_TEXT";
}

// An error value and an empty string both count as absent, so blank fields add no line.
std::optional<std::string> Text(const PropValue& v) {
    if (v.IsError() || v.s.empty()) return std::nullopt;
    return v.s;
}

// The item-level values: report text, original subject, original time.
std::vector<PropValue> ReportProps(const MapiMessage& message) {
    std::vector<PropValue> v;
    // On failure or a short result, three default values stand in, so ReportText can index v[0] to
    // v[2] without checks.
    if (Failed(message.Object().GetProps({PR_REPORT_TEXT_W, PR_ORIGINAL_SUBJECT_W, PR_ORIGINAL_SUBMIT_TIME},
                                         MAPI_UNICODE, v)) ||
        v.size() != 3)
        v.assign(3, PropValue());
    return v;
}

// "    Name (address) time" and, indented below, what the server said.
std::string RecipientLines(const MapiMessage& message) {
    std::shared_ptr<Table> table;
    RowSet rows;
    const std::vector<uint32_t> cols = {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_REPORT_TIME, PR_SUPPLEMENTARY_INFO_W};
    if (Failed(message.Object().GetRecipientTable(MAPI_UNICODE, table)) || !table ||
        Failed(QueryAllRows(*table, &cols, nullptr, nullptr, rows)))
        return {};
    std::string out;
    for (const Row& row : rows) {
        // A row without all four columns is skipped rather than indexed.
        if (row.size() != cols.size()) continue;
        std::string line = "    " + Text(row[0]).value_or("");
        if (auto address = Text(row[1])) line += " (" + *address + ")";
        if (!row[2].IsError()) line += " " + DateText(row[2].i);
        out += line + "\r\n";
        if (auto info = Text(row[3])) out += "        " + *info + "\r\n";
    }
    return out;
}

}  // namespace

// The class must be longer than the seven-character prefix, so "REPORT." alone is not a report.
bool IsReportClass(const std::string& cls) { return cls.size() > 7 && strncasecmp(cls.c_str(), "REPORT.", 7) == 0; }

std::optional<std::string> ReportText(const MapiMessage& message) {
    auto cls = message.MessageClass();
    if (!cls || !IsReportClass(*cls)) return std::nullopt;
    const std::vector<PropValue> v = ReportProps(message);
    std::string text = MessageCatalog::Text(HeadlineKey(*cls)) + "\r\n\r\n";
    // The original subject is preferred; when it is absent or empty, the report's own subject is
    // used, and no line is written if both are missing.
    if (auto subject = Text(v[1]).has_value() ? Text(v[1]) : message.Subject())
        text += "    " + Format(MessageCatalog::Text("REPORT_SUBJECT_LINE"), *subject) + "\r\n";
    if (!v[2].IsError()) text += "    " + Format(MessageCatalog::Text("REPORT_SENT_LINE"), DateText(v[2].i)) + "\r\n";
    text += "\r\n" + RecipientLines(message);
    if (auto own = Text(v[0])) text += "\r\n" + *own + "\r\n";
    return text;
}

}  // namespace Talvex::MAPI
