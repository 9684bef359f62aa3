/*
 * Reads one stored item into a MapiMessage. Initialize fetches every property of MessagePropTags
 * in a single GetProps call into props_, indexed by the MessageProp slots, and then reads the
 * whole recipient table. The other members mostly read those cached values, so they are meaningful
 * only after a successful Initialize; Keywords and LosesNamedValues go back to the opened message
 * itself. Free functions supply the class tests on a class text, the tag and column lists, and the
 * date text for FILETIMEs.
 */
#include "store/mapi_message.h"

#include <strings.h>

#include <ctime>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/log.h"
#include "platform/mapi/store_objects.h"
#include "platform/text/ascii.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr uint32_t kUtf8CodePage = 65001;

using Platform::EqualsNoCase;

// Case-insensitive prefix test; a text shorter than the prefix never matches.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

}  // namespace

// The prefix tests also accept longer classes such as "IPM.Note.SMIME", while "IPM" must match
// exactly.
bool IsMailClass(const std::string& c) {
    return StartsWithNoCase(c, "IPM.NOTE") || StartsWithNoCase(c, "IPM.POST") || EqualsNoCase(c, "IPM");
}
bool IsContactClass(const std::string& c) {
    return StartsWithNoCase(c, "IPM.CONTACT") || StartsWithNoCase(c, "IPM.DISTLIST");
}
bool IsAppointmentClass(const std::string& c) { return StartsWithNoCase(c, "IPM.APPOINTMENT"); }
// An exact test: a class that merely starts with "IPM.Task" is not a task here.
bool IsTaskClass(const std::string& c) { return EqualsNoCase(c, "IPM.TASK"); }
// Unlike the other tests, this one is case-sensitive and matches the text anywhere in the class.
bool IsMeetingRequestClass(const std::string& c) { return c.find("IPM.Schedule") != std::string::npos; }

const std::vector<uint32_t>& MessagePropTags() {
    // The order here must match the MessageProp enum slot by slot. Initialize checks only the
    // count, so a tag moved or added without its slot makes every later slot read the wrong
    // property.
    static const std::vector<uint32_t> tags = {PR_MESSAGE_CLASS_W,
                                               PR_MESSAGE_FLAGS,
                                               PR_CLIENT_SUBMIT_TIME,
                                               PR_SENDER_ADDRTYPE_W,
                                               PR_SENDER_EMAIL_ADDRESS_W,
                                               PR_SENDER_NAME_W,
                                               PR_SENDER_ENTRYID,
                                               PR_SUBJECT_W,
                                               PR_BODY_W,
                                               PR_HTML,
                                               PR_INTERNET_CPID,
                                               PR_MESSAGE_CODEPAGE,
                                               PR_LAST_VERB_EXECUTED,
                                               PR_FLAG_STATUS,
                                               PR_ENTRYID,
                                               PR_SENT_REPRESENTING_ADDRTYPE_W,
                                               PR_SENT_REPRESENTING_ENTRYID,
                                               PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
                                               PR_SENT_REPRESENTING_NAME_W,
                                               PR_REPLY_RECIPIENT_NAMES_W,
                                               PR_REPLY_RECIPIENT_ENTRIES,
                                               PR_TRANSPORT_MESSAGE_HEADERS_A,
                                               PR_IMPORTANCE,
                                               PR_INTERNET_MESSAGE_ID_A,
                                               PR_MESSAGE_DELIVERY_TIME,
                                               PR_URL_NAME_W,
                                               PR_MESSAGE_SIZE,
                                               PR_STORE_SUPPORT_MASK,
                                               PR_RTF_IN_SYNC,
                                               PR_SEARCH_KEY,
                                               PR_PROVIDER_SUBMIT_TIME,
                                               PR_CREATION_TIME,
                                               PR_LAST_MODIFICATION_TIME,
                                               PR_SENDER_SMTP_ADDRESS_W,
                                               PR_SENT_REPRESENTING_SMTP_ADDRESS_W};
    return tags;
}

const std::vector<uint32_t>& RecipientColumns() {
    // The order matches the RecipientColumn enum, by which recipient rows are indexed.
    static const std::vector<uint32_t> cols = {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W,
                                               PR_RECIPIENT_TYPE};
    return cols;
}

uint32_t SystemAnsiCodePage() { return kUtf8CodePage; }

std::string DateText(int64_t fileTime) {
    if (fileTime < 0) return "No Date";
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Shifts the FILETIME origin to the Unix epoch. FILETIME ticks are 100-nanosecond units, hence
    // the division by 10000000 into seconds.
    int64_t ticks = fileTime - kUnixEpochTicks;
    int64_t secs = ticks / 10000000;
    // Division truncates toward zero, so a negative remainder needs one second less: ticks of -5
    // give secs 0, then -1.
    if (ticks < 0 && ticks % 10000000 != 0) --secs;  // floor for times before 1970
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // A time that gmtime_r cannot convert also gives "No Date" rather than a partial text.
    if (!gmtime_r(&t, &tm)) return "No Date";
    return Format("%s, %d %s %d %02d:%02d:%02d -0000", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void MapiMessage::Clear() {
    message_.reset();
    // props_ keeps exactly kMessagePropCount entries at all times, which is what lets every
    // accessor index it by slot without a bounds check.
    props_.assign(kMessagePropCount, PropValue());
    recipients_.clear();
    submitText_.clear();
    deliveryText_.clear();
    initialized_ = false;
}

void MapiMessage::Initialize(std::shared_ptr<Message> message) {
    // Clearing first means any throw below leaves initialized_ false, so IsInitialized reports a
    // half-read item as not ready.
    Clear();
    if (!message) TALVEX_THROW_HR(MAPI_E_INVALID_PARAMETER);
    message_ = std::move(message);
    std::vector<PropValue> values;
    HRESULT hr = message_->GetProps(MessagePropTags(), MAPI_UNICODE, values);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    // Exactly one value per requested tag is required; fewer or more would break the slot
    // indexing.
    if (values.size() != kMessagePropCount) TALVEX_THROW_HR(MAPI_E_CALL_FAILED);
    // A value the file holds but cannot give back would otherwise read as
    // absent, and the item would go out without its subject or sender with
    // nobody told: the item fails instead, and the walk reports it.
    for (const auto& v : values)
        if (v.Error() == MAPI_E_CORRUPT_DATA) TALVEX_THROW_HR(MAPI_E_CORRUPT_DATA);
    props_ = std::move(values);

    std::shared_ptr<Table> table;
    hr = message_->GetRecipientTable(MAPI_UNICODE, table);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    uint32_t count = 0;
    hr = table->GetRowCount(0, count);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    // The table is queried only when it reports rows; with none, recipients_ stays empty from
    // Clear.
    if (count > 0) {
        hr = QueryAllRows(*table, &RecipientColumns(), nullptr, nullptr, recipients_);
        if (Failed(hr)) TALVEX_THROW_HR(hr);
    }
    initialized_ = true;
}

std::optional<std::string> MapiMessage::String(MessageProp slot) const {
    if (props_[slot].IsError()) return std::nullopt;
    // The text field is returned whatever the slot's type. Callers must use String only for string
    // or binary slots, and Long for integer and time slots.
    return props_[slot].s;
}

std::optional<int64_t> MapiMessage::Long(MessageProp slot) const {
    if (props_[slot].IsError()) return std::nullopt;
    return props_[slot].i;
}

bool MapiMessage::IsMail() const { return Has(kMessageClass) && IsMailClass(props_[kMessageClass].s); }
bool MapiMessage::IsContact() const { return Has(kMessageClass) && IsContactClass(props_[kMessageClass].s); }
bool MapiMessage::IsAppointment() const { return Has(kMessageClass) && IsAppointmentClass(props_[kMessageClass].s); }
bool MapiMessage::LosesNamedValues() const {
    // Gives false before Initialize or without a message, without asking the store.
    return initialized_ && message_ && Platform::Mapi::LosesNamedValues(*message_);
}
bool MapiMessage::IsTask() const { return Has(kMessageClass) && IsTaskClass(props_[kMessageClass].s); }
bool MapiMessage::IsMeetingRequest() const {
    return Has(kMessageClass) && IsMeetingRequestClass(props_[kMessageClass].s);
}
bool MapiMessage::IsDistributionList() const {
    return Has(kMessageClass) && EqualsNoCase(props_[kMessageClass].s, "ipm.distlist");
}

namespace {
bool FlagBit(const MapiMessage& m, uint32_t bit) {
    auto f = m.Long(kMessageFlags);
    return f && (static_cast<uint32_t>(*f) & bit) != 0;
}
}  // namespace

// Without any stored flags the item is not unread; the tests below likewise give false for a
// missing flag.
bool MapiMessage::IsUnread() const { return Has(kMessageFlags) && !FlagBit(*this, MSGFLAG_READ); }
bool MapiMessage::IsUnsent() const { return FlagBit(*this, MSGFLAG_UNSENT); }
bool MapiMessage::HasAttachments() const { return FlagBit(*this, MSGFLAG_HASATTACH); }
bool MapiMessage::IsFromMe() const { return FlagBit(*this, MSGFLAG_FROMME); }
bool MapiMessage::IsReplied() const {
    auto v = Long(kLastVerbExecuted);
    return v && (*v == 102 || *v == 103);
}
bool MapiMessage::IsForwarded() const {
    auto v = Long(kLastVerbExecuted);
    return v && *v == 104;
}
bool MapiMessage::IsFlagged() const {
    auto v = Long(kFlagStatus);
    return v && *v == 2;
}

uint32_t MapiMessage::CodePage() const {
    // The internet code page wins over the message code page; with neither, the UTF-8 code page
    // 65001 is used.
    if (auto v = Long(kInternetCpid)) return static_cast<uint32_t>(*v);
    if (auto v = Long(kMessageCodepage)) return static_cast<uint32_t>(*v);
    return SystemAnsiCodePage();
}

int64_t MapiMessage::SubmitTime() const { return Long(kClientSubmitTime).value_or(-1); }
int64_t MapiMessage::DeliveryTime() const { return Long(kMessageDeliveryTime).value_or(-1); }

const std::string& MapiMessage::SubmitDateText() {
    // Cached on the first call. DateText never returns an empty text, so the date is formatted
    // once until Clear empties the cache.
    if (submitText_.empty()) submitText_ = DateText(SubmitTime());
    return submitText_;
}

const std::string& MapiMessage::DeliveryDateText() {
    if (deliveryText_.empty()) deliveryText_ = DateText(DeliveryTime());
    return deliveryText_;
}

// An absent size reads as 0.
uint32_t MapiMessage::Size() const { return static_cast<uint32_t>(Long(kMessageSize).value_or(0)); }

bool MapiMessage::HasPlainBody() const { return Has(kBody) || props_[kBody].Error() == MAPI_E_NOT_ENOUGH_MEMORY; }

std::vector<std::string> MapiMessage::Keywords() const {
    if (!message_) return {};
    NamedProperty name;
    name.guid = PS_PUBLIC_STRINGS;
    name.kind = MNID_STRING;
    name.name = "Keywords";
    std::vector<uint32_t> tags;
    HRESULT hr = message_->GetIDsFromNames({name}, 0, tags);
    // Partial success (MAPI_W_ERRORS_RETURNED) or an error-typed tag is treated like a failure: it
    // is logged and the item has no keywords.
    if (Failed(hr) || hr == MAPI_W_ERRORS_RETURNED || tags.size() != 1 || PROP_TYPE(tags[0]) == PT_ERROR) {
        LogMessage("%hs. GetIDsFromNames() failed, hr: %x", "Talvex::MAPI::Message::Keywords",
                   static_cast<uint32_t>(hr));
        return {};
    }
    PropValue v;
    // The returned ID is retyped to a multi-valued Unicode string before the read; a failed read
    // or an error value gives an empty list.
    if (Failed(GetOneProp(*message_, CHANGE_PROP_TYPE(tags[0], PT_MV_UNICODE), v)) || v.IsError()) return {};
    return v.mvs;
}

}  // namespace Talvex::MAPI
