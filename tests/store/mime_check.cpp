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

std::string JsonOpt(const std::optional<std::string>& s) { return s ? Json(*s) : "null"; }

std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += Format("%02x", static_cast<int>(c));
    return out;
}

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
    if (hr != MAPI_E_NOT_ENOUGH_MEMORY) return std::nullopt;
    std::shared_ptr<Stream> s;
    std::string all;
    if (Failed(OpenPropertyStream(obj, tag, s)) || Failed(ReadAll(*s, all))) return std::nullopt;
    return all;
}

// The address a mailbox must show with directory lookups off: SMTP
// addresses as stored, every other type none.
std::string Smtp(const std::optional<std::string>& type, const std::optional<std::string>& address) {
    return type && address && strcasecmp(type->c_str(), "SMTP") == 0 ? *address : std::string();
}

std::string Attachments(MapiMessage& message) {
    std::shared_ptr<Table> table;
    RowSet rows;
    std::vector<uint32_t> cols = {PR_ATTACH_NUM, PR_ATTACH_METHOD};
    if (Failed(message.Object().GetAttachmentTable(MAPI_UNICODE, table)) ||
        Failed(QueryAllRows(*table, &cols, nullptr, nullptr, rows)))
        return "[]";
    std::string out = "[";
    for (const Row& row : rows) {
        if (row[1].IsError()) continue;
        std::shared_ptr<Attach> attach;
        if (Failed(message.Object().OpenAttach(static_cast<uint32_t>(row[0].i), 0, attach))) continue;
        std::string entry;
        if (row[1].i == ATTACH_EMBEDDED_MSG) {
            std::shared_ptr<Unknown> obj;
            if (Failed(attach->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, obj))) continue;
            MapiMessage nested;
            nested.Initialize(std::dynamic_pointer_cast<Message>(obj));
            entry = "{\"embedded\": " + ExpectationJson(nested) + "}";
        } else if (row[1].i == ATTACH_BY_VALUE) {
            std::optional<std::string> name;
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
            bool mac = !tag.IsError() && tag.s == std::string("\x2A\x86\x48\x86\xF7\x14\x03\x0B\x01", 9);
            entry = "{\"name\": " + JsonOpt(name) + ", \"bytes\": \"" +
                    Hex(ReadValue(*attach, PR_ATTACH_DATA_BIN).value_or("")) +
                    "\", \"macbinary\": " + (mac ? "true" : "false") + "}";
        } else {
            continue;
        }
        out += (out.size() > 1 ? ", " : "") + entry;
    }
    return out + "]";
}

}  // namespace

std::string ExpectationJson(MapiMessage& m) {
    std::string json = "{";
    auto subject = m.Subject();
    json += "\"subject\": " + (subject && !subject->empty() ? Json(*subject) : std::string("null"));

    auto rType = m.String(kSentRepresentingAddrType), rAddr = m.String(kSentRepresentingEmailAddress);
    std::string rName = Spaces(m.String(kSentRepresentingName).value_or(""), 20);
    std::string rSmtp = Smtp(rType, rAddr);
    bool hasFrom = (rType || m.Has(kSentRepresentingEntryId)) && (!rName.empty() || !rSmtp.empty());
    json += ", \"from\": " + (hasFrom ? "[" + Json(rName) + ", " + Json(rSmtp) + "]" : std::string("null"));

    const char* fields[] = {"to", "cc", "bcc"};
    for (int kind = 1; kind <= 3; ++kind) {
        std::string list = "[";
        for (const Row& row : m.Recipients()) {
            if (row[kRecipType].IsError() || row[kRecipType].i != kind) continue;
            auto text = [&](size_t i) {
                return row[i].IsError() ? std::nullopt : std::optional<std::string>(row[i].s);
            };
            std::string name = Spaces(text(kRecipDisplayName).value_or(""));
            auto type = text(kRecipAddrType), addr = text(kRecipEmailAddress);
            std::string address = type && addr ? Json(Smtp(type, addr)) : "null";
            if (type && addr && name.find_first_not_of(' ') == std::string::npos && Smtp(type, addr).empty()) continue;
            if (!(type && addr) && name.find_first_not_of(' ') == std::string::npos) continue;
            list += (list.size() > 1 ? ", " : "") + std::string("[") + Json(Spaces(name, 20)) + ", " + address + "]";
        }
        json += std::string(", \"") + fields[kind - 1] + "\": " + list + "]";
    }
    json += ", \"plain\": " + JsonOpt(ReadValue(m.Object(), PR_BODY_W));
    auto html = ReadValue(m.Object(), PR_HTML);
    json += ", \"html\": " + (html ? "\"" + Hex(*html) + "\"" : std::string("null"));
    json += ", \"attachments\": " + Attachments(m);
    return json + "}";
}

void WriteConverted(const std::string& dir, const std::string& name, MapiMessage& message, Session& session) {
    WriteFile(dir + "/" + name + ".eml", ToMimeText(message, session));
    WriteFile(dir + "/" + name + ".json", ExpectationJson(message));
}

int RunMimeCheck(const std::string& dir, std::string& output, const std::string& mode) {
    std::string cmd =
        "/usr/bin/python3 " TALVEX_SOURCE_DIR "/tests/store/check_mime.py '" + dir + "' " + mode + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) output.append(buf, n);
    int status = pclose(pipe.release());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Talvex::MAPI::Testing
