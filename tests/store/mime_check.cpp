/*
 * Builds, for each message, a JSON record of what the store holds for it, writes that record
 * beside the converted .eml, and runs check_mime.py over a directory of such pairs.
 * ExpectationJson reads the subject, the From and Sender parties, the first usable date, the
 * message ID, recipients, bodies and attachments through MapiMessage, using small helpers for JSON
 * quoting, hex, choosing an SMTP address and reading large values as streams. Attachments calls
 * back into ExpectationJson for embedded messages, so nesting is recursive. WriteConverted writes
 * both files under one base name, and RunMimeCheck returns the script's exit status along with its
 * collected output.
 */
#include "tests/store/mime_check.h"

#include <strings.h>

#include <cstdio>
#include <memory>

#include "core/format.h"
#include "store/message_to_mime.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI::Testing {

using namespace Platform::Mapi;

namespace {

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += Format("\\u%04x", static_cast<int>(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A missing value gives a bare null, while a present one, even an empty one, is quoted, so the
// checker can tell the two apart.
std::string JsonOpt(const std::optional<std::string>& s) { return s ? Json(*s) : "null"; }

// Two lowercase hex digits per byte, so "A\n" gives "410a"; binary bodies and attachment data
// survive the JSON this way.
std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += Format("%02x", static_cast<int>(c));
    return out;
}

// Replaces each byte below `below` with a space and keeps the length the same.
std::string Spaces(std::string s, unsigned char below = 32) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < below) c = ' ';
    return s;
}

// Reads a property that may be too large for a property read.
std::optional<std::string> ReadValue(MapiProp& obj, uint32_t tag) {
    PropValue v;
    HRESULT hr = GetOneProp(obj, tag, v);
    if (hr == S_OK) return v.s;
    // Any error other than MAPI_E_NOT_ENOUGH_MEMORY counts as no value; that error means the value
    // is too large for a single read, so it is opened as a stream and read whole.
    if (hr != MAPI_E_NOT_ENOUGH_MEMORY) return std::nullopt;
    std::shared_ptr<Stream> s;
    std::string all;
    if (Failed(OpenPropertyStream(obj, tag, s)) || Failed(ReadAll(*s, all))) return std::nullopt;
    return all;
}

// The address a mailbox must show with directory lookups off: SMTP
// addresses as stored, every other type none.
std::string Smtp(const std::optional<std::string>& type, const std::optional<std::string>& address) {
    // The type comparison ignores case, so "smtp" also matches; a missing type or address, or any
    // other type, gives an empty string.
    return type && address && strcasecmp(type->c_str(), "SMTP") == 0 ? *address : std::string();
}

// Times count 100-nanosecond ticks (the date code divides by 10000000 to get seconds); subtracting
// this count turns a tick value into seconds since 1970.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kOutlookNoDate = 915151392000000000LL;  // 4501-01-01

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    // Trims only spaces, and only at the two ends; an empty or all-space string gives an empty
    // one.
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool SameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool PlainSmtp(const std::string& a) {
    size_t at = a.find('@');
    return at != std::string::npos && at > 0 && at + 1 < a.size() && a.find('@', at + 1) == std::string::npos &&
           a.find_first_of(" /<>") == std::string::npos;
}

// A party's SMTP address with directory lookups off: an SMTP-typed
// address, else the SMTP form stored beside it, else an untyped address
// that is one.
std::string PartySmtp(const std::optional<std::string>& type, const std::optional<std::string>& address,
                      const std::optional<std::string>& smtp) {
    if (std::string s = Smtp(type, address); !s.empty()) return s;
    if (smtp && PlainSmtp(*smtp)) return *smtp;
    // An address with no type field is used only when the type is missing or blank, so a non-SMTP
    // typed address never slips through here.
    if (address && PlainSmtp(*address) && (!type || Trimmed(*type).empty())) return *address;
    return {};
}

std::string Attachments(MapiMessage& message) {
    std::shared_ptr<Table> table;
    RowSet rows;
    std::vector<uint32_t> cols = {PR_ATTACH_NUM, PR_ATTACH_METHOD};
    // If the attachment table cannot be opened or read, the list is empty rather than the whole
    // record failing.
    if (Failed(message.Object().GetAttachmentTable(MAPI_UNICODE, table)) ||
        Failed(QueryAllRows(*table, &cols, nullptr, nullptr, rows)))
        return "[]";
    std::string out = "[";
    for (const Row& row : rows) {
        // Rows whose method could not be read are left out; the number in row[0] is used unchecked
        // to open the attachment.
        if (row[1].IsError()) continue;
        std::shared_ptr<Attach> attach;
        if (Failed(message.Object().OpenAttach(static_cast<uint32_t>(row[0].i), 0, attach))) continue;
        std::string entry;
        if (row[1].i == ATTACH_EMBEDDED_MSG) {
            std::shared_ptr<Unknown> obj;
            if (Failed(attach->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, obj))) continue;
            MapiMessage nested;
            nested.Initialize(std::dynamic_pointer_cast<Message>(obj));
            // The nested message gets the same full record, so embedded messages nest to any
            // depth.
            entry = "{\"embedded\": " + ExpectationJson(nested) + "}";
        } else if (row[1].i == ATTACH_BY_VALUE) {
            std::optional<std::string> name;
            // The first tag that reads without error names the attachment; if none does, the name
            // stays null.
            for (uint32_t tag :
                 {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_FILENAME_A, PR_DISPLAY_NAME_A}) {
                PropValue v;
                GetOneProp(*attach, tag, v);
                if (!v.IsError()) {
                    name = Spaces(v.s);
                    break;
                }
            }
            PropValue tag;
            GetOneProp(*attach, PR_ATTACH_TAG, tag);
            // mac is true only when PR_ATTACH_TAG holds exactly these nine bytes, with the length
            // given so the byte comparison is exact.
            bool mac = !tag.IsError() && tag.s == std::string("\x2A\x86\x48\x86\xF7\x14\x03\x0B\x01", 9);
            entry = "{\"name\": " + JsonOpt(name) + ", \"bytes\": \"" +
                    Hex(ReadValue(*attach, PR_ATTACH_DATA_BIN).value_or("")) +
                    "\", \"macbinary\": " + (mac ? "true" : "false") + "}";
        } else {
            // Attachments by reference, OLE and the like are left out of the list entirely.
            continue;
        }
        // A size above 1 means an entry already follows the opening bracket, so commas go only
        // between entries.
        out += (out.size() > 1 ? ", " : "") + entry;
    }
    return out + "]";
}

}  // namespace

std::string ExpectationJson(MapiMessage& m) {
    std::string json = "{";
    auto subject = m.Subject();
    // An empty subject is written as null, the same as a missing one.
    json += "\"subject\": " + (subject && !subject->empty() ? Json(*subject) : std::string("null"));

    // From: the represented sender with an address, else the sender with
    // one, else a name alone; Sender only beside a different address.
    std::string rName = Spaces(m.String(kSentRepresentingName).value_or(""), 20);
    std::string sName = Spaces(m.String(kSenderName).value_or(""), 20);
    std::string rSmtp = PartySmtp(m.String(kSentRepresentingAddrType), m.String(kSentRepresentingEmailAddress),
                                  m.String(kSentRepresentingSmtpAddress));
    std::string sSmtp =
        PartySmtp(m.String(kSenderAddrType), m.String(kSenderEmailAddress), m.String(kSenderSmtpAddress));
    std::string from = "null", sender = "null";
    // Example: represented "a@x", sender "A@X", no represented name: From takes the sender's name,
    // and Sender stays null because the addresses differ only in case.
    if (!rSmtp.empty()) {
        from = "[" + Json(rName.empty() && SameNoCase(sSmtp, rSmtp) ? sName : rName) + ", " + Json(rSmtp) + "]";
        if (!sSmtp.empty() && !SameNoCase(sSmtp, rSmtp)) sender = "[" + Json(sName) + ", " + Json(sSmtp) + "]";
    } else if (!sSmtp.empty()) {
        from = "[" + Json(sName) + ", " + Json(sSmtp) + "]";
    } else if (!Trimmed(rName).empty() || !Trimmed(sName).empty()) {
        // With no SMTP address on either side, From is a bare name with an empty address, and
        // Sender stays null.
        from = "[" + Json(!Trimmed(rName).empty() ? rName : sName) + ", \"\"]";
    }
    json += ", \"from\": " + from + ", \"sender\": " + sender;
    // Date: the first real time of client submit, delivery, provider
    // submit, creation, last modification (seconds since 1970).
    std::optional<int64_t> date;
    for (MessageProp slot :
         {kClientSubmitTime, kMessageDeliveryTime, kProviderSubmitTime, kCreationTime, kLastModificationTime}) {
        auto t = m.Long(slot);
        // Ticks at or past kOutlookNoDate, or before 1970, are skipped and the next slot is tried;
        // 116444736100000000 gives (100000000)/10000000 = 10 seconds.
        if (t && *t >= kUnixEpochTicks && *t < kOutlookNoDate) {
            date = (*t - kUnixEpochTicks) / 10000000;
            break;
        }
    }
    json += ", \"date\": " + (date ? std::to_string(*date) : std::string("null"));
    auto id = m.String(kInternetMessageId);
    json += ", \"message_id\": " + JsonOpt(id);

    const char* fields[] = {"to", "cc", "bcc"};
    // Kinds 1, 2 and 3 fill to, cc and bcc through fields[kind - 1], and each pass scans every
    // recipient row.
    for (int kind = 1; kind <= 3; ++kind) {
        std::string list = "[";
        for (const Row& row : m.Recipients()) {
            if (row[kRecipType].IsError() || row[kRecipType].i != kind) continue;
            auto text = [&](size_t i) {
                return row[i].IsError() ? std::nullopt : std::optional<std::string>(row[i].s);
            };
            std::string name = Spaces(text(kRecipDisplayName).value_or(""));
            auto type = text(kRecipAddrType), addr = text(kRecipEmailAddress);
            // The address is null when the type or address is missing, and "" when it is typed but
            // not SMTP.
            std::string address = type && addr ? Json(Smtp(type, addr)) : "null";
            // A recipient is skipped when its name is blank and it has neither an SMTP address nor
            // both type and address fields.
            if (type && addr && name.find_first_not_of(' ') == std::string::npos && Smtp(type, addr).empty()) continue;
            if (!(type && addr) && name.find_first_not_of(' ') == std::string::npos) continue;
            list += (list.size() > 1 ? ", " : "") + std::string("[") + Json(Spaces(name, 20)) + ", " + address + "]";
        }
        json += std::string(", \"") + fields[kind - 1] + "\": " + list + "]";
    }
    json += ", \"plain\": " + JsonOpt(ReadValue(m.Object(), PR_BODY_W));
    auto html = ReadValue(m.Object(), PR_HTML);
    // The HTML body goes out as hex, unlike the plain body, so its bytes are compared exactly
    // rather than as text.
    json += ", \"html\": " + (html ? "\"" + Hex(*html) + "\"" : std::string("null"));
    json += ", \"attachments\": " + Attachments(m);
    return json + "}";
}

void WriteConverted(const std::string& dir, const std::string& name, MapiMessage& message, Session& session) {
    // Both files share a base name, which is how check_mime.py pairs each .eml with its
    // expectations.
    WriteFile(dir + "/" + name + ".eml", ToMimeText(message, session));
    WriteFile(dir + "/" + name + ".json", ExpectationJson(message));
}

int RunMimeCheck(const std::string& dir, std::string& output, const std::string& mode) {
    // The directory is put inside single quotes and stderr is merged with stdout, so the script's
    // errors end up in `output`.
    std::string cmd =
        "/usr/bin/python3 " TALVEX_SOURCE_DIR "/tests/store/check_mime.py '" + dir + "' " + mode + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) output.append(buf, n);
    // release() hands the stream to this single pclose, whose wait status is needed; otherwise the
    // unique_ptr would close it a second time.
    int status = pclose(pipe.release());
    // A failed popen and a script that did not exit normally both give -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Talvex::MAPI::Testing
