/*
 * Turns a JSON description into a MemoryStore and writer options for pstgen. Describe parses the
 * text and hands it to a Parser. The Parser takes the store options first, then the folders, and
 * within each folder its items, associated items and subfolders, depth first, adding folders and
 * messages to the store as it goes. Later parts may look up earlier ones, as a distribution list
 * does with contacts already added. Each check names the path of the offending member, such as
 * "/folders/0/items/2/subject", through Require and Fail.
 */
#include "tools/pstgen/describe.h"

#include "platform/mapi/entry_ids.h"
#include "tools/pstgen/addresses.h"
#include "tools/pstgen/describe_calendar.h"
#include "tools/pstgen/describe_json.h"
#include "tools/pstgen/exchange_layout.h"
#include "tools/pstgen/generate.h"
#include "tools/pstgen/item_kinds.h"
#include "tools/pstgen/time_zones.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Talvex::PstGen {

using namespace Talvex::Platform::Mapi;
using namespace Talvex::PstGen::Desc;

namespace {

// The words accepted for each enumerated field and the number written for each.
constexpr Desc::Choice kImportance[] = {{"low", 0}, {"normal", 1}, {"high", 2}};
constexpr Desc::Choice kSensitivity[] = {{"normal", 0}, {"personal", 1}, {"private", 2}, {"confidential", 3}};
// PR_LAST_VERB_EXECUTED and the PR_ICON_INDEX Outlook shows with it.
constexpr Desc::Choice kLastVerb[] = {{"replied", 102}, {"repliedAll", 103}, {"forwarded", 104}};

// A property type's name as written in a description, and its MAPI type value.
struct TypeName {
    const char* name;
    uint32_t type;
};
// Only the types listed here are accepted as a named property's "type"; any other name fails in
// ParseType.
constexpr TypeName kTypes[] = {
    {"PT_SHORT", PT_SHORT},           {"PT_LONG", PT_LONG},
    {"PT_FLOAT", PT_FLOAT},           {"PT_DOUBLE", PT_DOUBLE},
    {"PT_CURRENCY", PT_CURRENCY},     {"PT_APPTIME", PT_APPTIME},
    {"PT_BOOLEAN", PT_BOOLEAN},       {"PT_I8", PT_I8},
    {"PT_STRING8", PT_STRING8},       {"PT_UNICODE", PT_UNICODE},
    {"PT_SYSTIME", PT_SYSTIME},       {"PT_CLSID", PT_CLSID},
    {"PT_BINARY", PT_BINARY},         {"PT_MV_LONG", PT_MV_LONG},
    {"PT_MV_STRING8", PT_MV_STRING8}, {"PT_MV_UNICODE", PT_MV_UNICODE},
    {"PT_MV_BINARY", PT_MV_BINARY},   {"PT_MV_SYSTIME", PT_MV_SYSTIME},
};

// Holds the result being filled and the state carried across items: the appointment counter and
// whether the Exchange layout was chosen.
class Parser {
public:
    Parser(Described& out, std::string baseDir) : out_(out), store_(out.store), baseDir_(std::move(baseDir)) {}

    void Run(const Json& doc) {
        // Only "store" and "folders" are allowed at the top level.
        Require(doc.is_object(), "", "the description must be a JSON object");
        for (const auto& [key, v] : doc.items()) {
            if (key != "store" && key != "folders") Fail("/" + Escape(key), "unknown member");
        }
        // Store options come first because a "name" replaces the whole store, which would discard
        // any folders added before it.
        if (doc.contains("store")) ParseStoreOptions(doc["store"], "/store");
        // The standard folders exist before described folders, so ChildNamed can find one of them
        // and merge a described folder of the same name into it.
        store_.AddStandardFolders();
        // The Exchange layout is applied to the standard folders before any described folder is
        // added.
        if (exchangeLayout_) UseExchangeLayout(store_);
        if (doc.contains("folders")) ParseFolders(doc["folders"], "/folders", store_.IpmSubtree());
    }

private:
    void ParseStoreOptions(const Json& j, const std::string& path) {
        OnlyMembers(j, path, {"name", "encryption", "format", "layout"});
        // Layout, format and encryption only set options in `out_`; only "name" touches the store.
        if (j.contains("layout")) {
            std::string l = String(j["layout"], path + "/layout");
            Require(l == "pst" || l == "exchange", path + "/layout", "expected pst or exchange");
            exchangeLayout_ = l == "exchange";
        }
        if (j.contains("format")) {
            std::string f = String(j["format"], path + "/format");
            Require(f == "unicode" || f == "ansi" || f == "ost4k", path + "/format", "expected unicode, ansi or ost4k");
            // A given format always sets both flags: "unicode" clears them, while "ansi" and
            // "ost4k" each set one.
            out_.options.ansi = f == "ansi";
            out_.options.fourK = f == "ost4k";
        }
        if (j.contains("name")) {
            std::string name = String(j["name"], path + "/name");
            // Assigns through the reference, so out_.store itself becomes a new, empty store with
            // this name.
            store_ = MemoryStore(name);
        }
        if (j.contains("encryption")) {
            std::string e = String(j["encryption"], path + "/encryption");
            if (e == "none") out_.options.crypt = Crypt::None;
            else if (e == "compressible") out_.options.crypt = Crypt::Permute;
            else if (e == "high") out_.options.crypt = Crypt::Cyclic;
            else Fail(path + "/encryption", "expected none, compressible or high");
        }
    }

    // The subfolder of `parent` whose display name equals `name`; 0 means none, and also means an
    // unknown parent.
    Nid ChildNamed(Nid parent, const std::string& name) {
        const auto& folders = store_.Folders();
        auto p = folders.find(parent);
        if (p == folders.end()) return 0;
        for (Nid c : p->second->subfolders) {
            // at() throws std::out_of_range if a listed subfolder is not in Folders().
            auto it = folders.at(c)->props.find(PROP_ID(PR_DISPLAY_NAME_W));
            if (it != folders.at(c)->props.end() && it->second.s == name) return c;
        }
        return 0;
    }

    void ParseFolders(const Json& j, const std::string& path, Nid parent) {
        Require(j.is_array(), path, "expected an array of folders");
        for (size_t i = 0; i < j.size(); ++i) {
            std::string fp = path + "/" + std::to_string(i);
            const Json& f = j[i];
            OnlyMembers(f, fp, {"name", "class", "folders", "items", "associated"});
            Require(f.contains("name"), fp, "a folder needs a name");
            std::string name = String(f["name"], fp + "/name");
            Require(!name.empty(), fp + "/name", "empty folder name");
            std::string cls = f.contains("class") ? String(f["class"], fp + "/class") : "IPF.Note";
            Nid nid = ChildNamed(parent, name);
            // An existing folder of that name is reused, with its class changed only if "class" is
            // given, so two folders of one name in the same array become one.
            if (nid == 0) nid = store_.AddFolder(parent, name, cls);
            else if (f.contains("class")) store_.SetFolderProp(nid, Text(PR_CONTAINER_CLASS_W, cls));
            // Normal items, then associated items, then subfolders, depth first; a distribution
            // list can refer only to contacts added by this point.
            if (f.contains("items")) ParseItems(f["items"], fp + "/items", nid, false);
            if (f.contains("associated")) ParseItems(f["associated"], fp + "/associated", nid, true);
            if (f.contains("folders")) ParseFolders(f["folders"], fp + "/folders", nid);
        }
    }

    void ParseItems(const Json& j, const std::string& path, Nid folder, bool associated) {
        Require(j.is_array(), path, "expected an array of items");
        for (size_t i = 0; i < j.size(); ++i) {
            MessageData m = ParseMessage(j[i], path + "/" + std::to_string(i));
            if (associated) store_.AddAssociatedMessage(folder, std::move(m));
            else store_.AddMessage(folder, std::move(m));
        }
    }

    MessageData ParseMessage(const Json& j, const std::string& path) {
        // Every member is checked against this list before any is used, so a misspelt member fails
        // instead of being ignored.
        OnlyMembers(
            j, path,
            {"class",    "subject",    "body",         "html",       "read",         "unsent",    "draft",
             "from",     "sender",     "representing", "to",         "cc",           "bcc",       "sent",
             "received", "importance", "sensitivity",  "lastVerb",   "lastVerbTime", "messageId", "conversationTopic",
             "props",    "named",      "attachments",  "categories", "flag",         "rtf",       "contact",
             "distlist", "task",       "appointment"});
        MessageData m;
        // The class defaults to "IPM.Note"; a "contact" or "appointment" member below replaces it.
        SetProp(m.props,
                Text(PR_MESSAGE_CLASS_W, j.contains("class") ? String(j["class"], path + "/class") : "IPM.Note"));
        if (j.contains("subject")) SetProp(m.props, Text(PR_SUBJECT_W, String(j["subject"], path + "/subject")));
        if (j.contains("body")) SetProp(m.props, Text(PR_BODY_W, TextContent(j["body"], path + "/body")));
        if (j.contains("html")) {
            // HTML is stored as bytes with code page 65001, which is UTF-8, the encoding of the
            // JSON text.
            SetProp(m.props, Binary(PR_HTML, TextContent(j["html"], path + "/html")));
            SetProp(m.props, Int(PR_INTERNET_CPID, 65001));
        }
        // MSGFLAG_READ, MSGFLAG_UNSENT (a draft is an unsent message).
        bool unsent = Flag(j, "unsent", path, false) | Flag(j, "draft", path, false);
        // The bitwise | on bools evaluates both Flag calls, so both members are checked; "read"
        // defaults to true, so {"draft": true, "read": false} gives 8 and an empty item gives 1.
        SetProp(m.props, Int(PR_MESSAGE_FLAGS, (Flag(j, "read", path, true) ? 1 : 0) | (unsent ? 8 : 0)));
        if (j.contains("from")) {
            Address a = ParseAddress(j["from"], path + "/from");
            // "from" fills both roles; "sender" and "representing" are applied afterwards, and
            // each overrides one role.
            SetAddress(m.props, AddressRole::Sender, a);
            SetAddress(m.props, AddressRole::Representing, a);
        }
        if (j.contains("sender")) SetAddress(m.props, AddressRole::Sender, ParseAddress(j["sender"], path + "/sender"));
        if (j.contains("representing"))
            SetAddress(m.props, AddressRole::Representing, ParseAddress(j["representing"], path + "/representing"));
        if (j.contains("importance"))
            SetProp(m.props, Int(PR_IMPORTANCE, Pick(j["importance"], path + "/importance", kImportance)));
        if (j.contains("sensitivity"))
            SetProp(m.props, Int(0x00360003, Pick(j["sensitivity"], path + "/sensitivity", kSensitivity)));
        if (j.contains("lastVerb")) {
            int64_t verb = Pick(j["lastVerb"], path + "/lastVerb", kLastVerb);
            SetProp(m.props, Int(PR_LAST_VERB_EXECUTED, verb));
            // Forwarded (104) gets icon 262; replied and replied-all get 261.
            SetProp(m.props, Int(0x10800003, verb == 104 ? 262 : 261));  // PR_ICON_INDEX: forwarded / replied
        }
        if (j.contains("lastVerbTime"))
            SetProp(m.props,
                    Value(0x10820040, j["lastVerbTime"], path + "/lastVerbTime"));  // PR_LAST_VERB_EXECUTION_TIME
        if (j.contains("messageId")) SetProp(m.props, Text(0x1035001F, String(j["messageId"], path + "/messageId")));
        if (j.contains("conversationTopic"))
            SetProp(m.props, Text(0x0070001F, String(j["conversationTopic"], path + "/conversationTopic")));
        if (j.contains("sent")) SetProp(m.props, Value(PR_CLIENT_SUBMIT_TIME, j["sent"], path + "/sent"));
        if (j.contains("received"))
            SetProp(m.props, Value(PR_MESSAGE_DELIVERY_TIME, j["received"], path + "/received"));
        // Recipient rows are added in the order to, cc, bcc, each keeping its array order; the
        // numbers are the recipient types.
        const std::pair<const char*, int> kinds[] = {{"to", 1}, {"cc", 2}, {"bcc", 3}};
        for (const auto& [key, type] : kinds) {
            if (!j.contains(key)) continue;
            std::string rp = path + "/" + key;
            Require(j[key].is_array(), rp, "expected an array of recipients");
            for (size_t r = 0; r < j[key].size(); ++r)
                m.recipients.push_back(Recipient(j[key][r], rp + "/" + std::to_string(r), type));
        }
        if (j.contains("categories")) SetCategories(store_, m, Strings(j["categories"], path + "/categories"));
        if (j.contains("flag")) SetFollowUpFlag(store_, m, String(j["flag"], path + "/flag"));
        if (j.contains("rtf")) ParseRtf(j, path, m);
        if (j.contains("contact")) ParseContact(j["contact"], path + "/contact", m);
        if (j.contains("distlist")) ParseDistList(j["distlist"], path + "/distlist", m);
        if (j.contains("task")) ParseTask(j["task"], path + "/task", m);
        if (j.contains("appointment"))
            ParseAppointment(store_, m, j["appointment"], path + "/appointment", ++appointments_);
        // Raw props and named props come after every helper, so they can override what the helpers
        // set, or remove it with null.
        if (j.contains("props")) ParseProps(j["props"], path + "/props", m.props);
        if (j.contains("named")) ParseNamed(j["named"], path + "/named", m.props);
        if (j.contains("attachments")) {
            const Json& a = j["attachments"];
            Require(a.is_array(), path + "/attachments", "expected an array of attachments");
            for (size_t i = 0; i < a.size(); ++i)
                m.attachments.push_back(Attachment(a[i], path + "/attachments/" + std::to_string(i)));
        }
        return m;
    }

    // "rtf": an RTF document, or {"from": "body"|"html"} to build one.
    void ParseRtf(const Json& item, const std::string& path, MessageData& m) {
        const Json& j = item["rtf"];
        std::string p = path + "/rtf";
        // A string, or an object with "repeat", is read by TextContent as the RTF document itself.
        if (j.is_string() || j.contains("repeat")) return SetRtfBody(m, TextContent(j, p));
        OnlyMembers(j, p, {"from"});
        Require(j.contains("from"), p, "expected an RTF string or {\"from\": \"body\"|\"html\"}");
        std::string from = String(j["from"], p + "/from");
        Require(from == "body" || from == "html", p + "/from", "expected body or html");
        // The source member must be present on the same item; it is read again here through
        // TextContent.
        Require(item.contains(from), p + "/from", "the item has no " + from);
        std::string source = TextContent(item[from], path + "/" + from);
        SetRtfBody(m, from == "body" ? RtfFromText(source) : RtfFromHtml(source));
    }

    void ParseContact(const Json& j, const std::string& path, MessageData& m) {
        Require(j.is_object(), path, "expected an object of contact fields");
        // The class is forced to IPM.Contact, whatever "class" said.
        SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Contact"));
        for (const auto& [key, v] : j.items()) {
            std::string p = path + "/" + Escape(key);
            if (key == "picture") {
                Json bytes = v;
                // The picture's file name defaults to ContactPicture.jpg; a "name" beside the data
                // overrides it and is removed before the bytes are read.
                std::string name = "ContactPicture.jpg";
                if (bytes.is_object() && bytes.contains("name")) {
                    name = String(bytes["name"], p + "/name");
                    bytes.erase("name");
                }
                SetContactPicture(store_, m, Bytes(bytes, p), name);
            } else if (key == "fileUnderId") {
                // The range 0 to 0xFFFFFFFF guarantees that the cast to uint32_t keeps the value.
                Require(v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 0xFFFFFFFF, p,
                        "expected a 32-bit unsigned number");
                SetFileUnderId(store_, m, static_cast<uint32_t>(v.get<int64_t>()));
            } else if ((key == "email" || key == "email2" || key == "email3") && v.is_object()) {
                SetContactEmail(store_, m, key == "email" ? 1 : key == "email2" ? 2 : 3, ParseAddress(v, p));
            } else if (key == "birthday" || key == "anniversary") {  // PR_BIRTHDAY, PR_WEDDING_ANNIVERSARY
                SetProp(m.props, Int(key == "birthday" ? 0x3A420040 : 0x3A410040, ParseTime(String(v, p), p)));
            } else {
                // Any other key must be a field SetContactField knows; its false return becomes
                // the error.
                Require(SetContactField(store_, m, key, String(v, p)), p, "unknown contact field");
            }
        }
        // Outlook always files a contact: "Surname, Given name" by default.
        if (!j.contains("fileAs")) {
            // The loop above has already read these members through String, so get<std::string>()
            // finds strings. Surname "Doe" and given name "Jane" give "Doe, Jane"; either alone is
            // used as is; otherwise displayName; nothing is filed when all are empty.
            auto text = [&](const char* field) {
                return j.contains(field) ? j[field].get<std::string>() : std::string();
            };
            std::string surname = text("surname"), given = text("givenName");
            std::string fileAs = !surname.empty() && !given.empty() ? surname + ", " + given
                                 : !surname.empty()                 ? surname
                                 : !given.empty()                   ? given
                                                                    : text("displayName");
            if (!fileAs.empty()) SetContactField(store_, m, "fileAs", fileAs);
        }
    }

    void ParseTask(const Json& j, const std::string& path, MessageData& m) {
        OnlyMembers(j, path, {"status", "percentComplete", "start", "due", "recurrence"});
        TaskFields t;
        if (j.contains("status")) {
            const Json& s = j["status"];
            Require(s.is_number_integer() && s.get<int64_t>() >= 0 && s.get<int64_t>() <= 4, path + "/status",
                    "expected 0 (not started) to 4 (deferred)");
            t.status = s.get<int64_t>();
        }
        if (j.contains("percentComplete")) {
            const Json& p = j["percentComplete"];
            // A fraction, such as 0.5 for half done, not a percentage.
            Require(p.is_number() && p.get<double>() >= 0 && p.get<double>() <= 1, path + "/percentComplete",
                    "expected a number from 0 to 1");
            t.percentComplete = p.get<double>();
        }
        if (j.contains("start")) t.start = ParseTime(String(j["start"], path + "/start"), path + "/start");
        if (j.contains("due")) t.due = ParseTime(String(j["due"], path + "/due"), path + "/due");
        if (j.contains("recurrence")) {
            // A task recurs from its start date, or its due date without one (UTC dates).
            Require(t.start || t.due, path + "/recurrence", "a recurring task needs a start or due date");
            // A start of 0 counts as absent, so the due date is used instead; the value goes from
            // ticks to minutes to whole UTC days.
            int64_t day = (t.start ? t.start : t.due) / kTicksPerMinute / 1440;
            // "regenerate" is the one extra member a task's recurrence may carry, and it makes the
            // recurrence sliding.
            t.recurrence = ParseRecurrence(j["recurrence"], path + "/recurrence", day, {"regenerate"});
            t.recurrence->sliding = Flag(j["recurrence"], "regenerate", path + "/recurrence", false);
        }
        MakeTask(store_, m, t);
    }

    void ParseDistList(const Json& j, const std::string& path, MessageData& m) {
        OnlyMembers(j, path, {"name", "members", "oneOffs"});
        Require(j.contains("name"), path, "a distribution list needs a name");
        Require(j.contains("members") && j["members"].is_array(), path + "/members", "expected an array of members");
        std::vector<ListMember> members;
        for (size_t i = 0; i < j["members"].size(); ++i) {
            const Json& member = j["members"][i];
            std::string mp = path + "/members/" + std::to_string(i);
            // A member is a contact reference when it has "contact", raw bytes when it has "raw",
            // and otherwise an address.
            if (member.is_object() && member.contains("contact")) {
                members.push_back(ContactMember(member, mp));
            } else if (member.is_object() && member.contains("raw")) {
                OnlyMembers(member, mp, {"raw"});
                ListMember raw;
                raw.raw = Bytes(member["raw"], mp + "/raw");
                members.push_back(raw);
            } else {
                ListMember plain;
                plain.address = ParseAddress(member, mp);
                members.push_back(plain);
            }
        }
        // oneOffs defaults to true.
        MakeDistributionList(store_, m, String(j["name"], path + "/name"), members, Flag(j, "oneOffs", path, true));
    }

    // {"contact": "display name", "emailIndex": 1..3}: a contact described
    // before the list, as a member by its entry ID.
    ListMember ContactMember(const Json& j, const std::string& path) {
        OnlyMembers(j, path, {"contact", "emailIndex"});
        std::string name = String(j["contact"], path + "/contact");
        // emailIndex defaults to 1.
        int index = j.contains("emailIndex") ? static_cast<int>(Count(j["emailIndex"], path + "/emailIndex")) : 1;
        Require(index >= 1 && index <= 3, path + "/emailIndex", "expected 1, 2 or 3");
        Nid found = 0;
        // Only messages already added are searched, so the contact must be described earlier, and
        // exactly one match is required.
        for (const auto& [nid, msg] : store_.Messages()) {
            auto cls = msg->props.find(PROP_ID(PR_MESSAGE_CLASS_W));
            auto display = msg->props.find(PROP_ID(PR_DISPLAY_NAME_W));
            if (cls == msg->props.end() || cls->second.s != "IPM.Contact" || display == msg->props.end() ||
                display->second.s != name)
                continue;
            Require(found == 0, path + "/contact", "more than one contact of that name");
            found = nid;
        }
        Require(found != 0, path + "/contact", "no contact of that name is described before the list");
        const PropMap& contact = store_.Messages().at(found)->props;
        auto named = [&](uint32_t lid) -> std::string {
            auto id = store_.IdOfName({PSETID_Address, MNID_ID, lid, ""});
            // A name never registered in this store gives an empty string, as does a missing
            // property.
            auto it = id ? contact.find(*id) : contact.end();
            return it == contact.end() ? std::string() : it->second.s;
        };
        // Each e-mail slot spans 0x10 ids from 0x8080: index 2 gives base 0x8090, with its address
        // at 0x8093 and its display name at 0x8090.
        uint32_t base = 0x8080 + 0x10 * static_cast<uint32_t>(index - 1);
        ListMember member;
        member.address.email = named(base + 3);
        Require(!member.address.email.empty(), path + "/emailIndex", "the contact has no such e-mail address");
        member.address.name = named(base);
        // The member refers to the contact by a PST entry id built from the store's record key and
        // the contact's nid.
        member.contactEntryId = MakePstEntryId(store_.RecordKey(), found);
        member.emailIndex = index;
        return member;
    }

    PropMap Recipient(const Json& j, const std::string& path, int type) {
        // "props" is the one extra member a recipient may carry; it is applied after
        // RecipientProps, so it overrides the defaults.
        PropMap r = RecipientProps(ParseAddress(j, path, {"props"}), type);
        if (j.is_object() && j.contains("props")) ParseProps(j["props"], path + "/props", r);
        return r;
    }

    AttachmentData Attachment(const Json& j, const std::string& path) {
        OnlyMembers(j, path,
                    {"name", "mime", "text", "hex", "base64", "file", "message", "size", "seed", "ole", "props"});
        AttachmentData a;
        // Exactly one content source is allowed; name, mime and props may accompany any of them.
        int sources = 0;
        for (const char* k : {"text", "hex", "base64", "file", "message", "size", "ole"})
            sources += j.contains(k) ? 1 : 0;
        Require(sources == 1, path, "an attachment needs exactly one of text, hex, base64, file, message, size, ole");
        Require(!j.contains("seed") || j.contains("size"), path + "/seed", "a seed goes with a size");
        std::string name = j.contains("name") ? String(j["name"], path + "/name") : "";
        // A name fills the long file name, the short file name and the display name alike.
        if (!name.empty()) {
            SetProp(a.props, Text(PR_ATTACH_LONG_FILENAME_W, name));
            SetProp(a.props, Text(PR_ATTACH_FILENAME_W, name));
            SetProp(a.props, Text(PR_DISPLAY_NAME_W, name));
        }
        if (j.contains("mime")) SetProp(a.props, Text(PR_ATTACH_MIME_TAG_W, String(j["mime"], path + "/mime")));
        if (j.contains("message")) {
            a.embedded = std::make_shared<MessageData>(ParseMessage(j["message"], path + "/message"));
            SetProp(a.props, Int(PR_ATTACH_METHOD, 5));
        } else if (j.contains("ole")) {
            // An OLE storage: the compound-file bytes as the attachment's object.
            std::string bytes = Bytes(j["ole"], path + "/ole");
            Require(!bytes.empty(), path + "/ole", "an OLE object needs bytes");
            // Built as binary, then retagged, so the bytes go under PR_ATTACH_DATA_OBJ with method
            // 6.
            PropValue obj = Binary(PR_ATTACH_DATA_BIN, std::move(bytes));
            obj.tag = PR_ATTACH_DATA_OBJ;
            SetProp(a.props, std::move(obj));
            SetProp(a.props, Int(PR_ATTACH_METHOD, 6));
        } else {
            std::string bytes;
            if (j.contains("size")) {
                uint64_t size = Count(j["size"], path + "/size");
                Require(size <= kMaxGenerated, path + "/size", "more than 1 GiB");
                // The seed defaults to 0 when "size" comes without one.
                bytes = PseudoRandomBytes(size, j.contains("seed") ? Count(j["seed"], path + "/seed") : 0);
            } else {
                // text, hex, base64 or file are read from the attachment object itself.
                bytes = Bytes(j, path);
            }
            SetProp(a.props, Int(PR_ATTACH_METHOD, 1));
            SetProp(a.props, Binary(PR_ATTACH_DATA_BIN, std::move(bytes)));
        }
        // "props" comes last, so it can override the method and data set above.
        if (j.contains("props")) ParseProps(j["props"], path + "/props", a.props);
        return a;
    }

    // {"hex"|"base64"|"text"|"file": ...}
    std::string Bytes(const Json& j, const std::string& path) {
        // "file" takes precedence over the inline forms.
        if (j.is_object() && j.contains("file"))
            return ReadFileBytes(String(j["file"], path + "/file"), path + "/file");
        return BinaryValue(j, path);
    }

    std::string ReadFileBytes(const std::string& file, const std::string& path) {
        std::filesystem::path p(file);
        // Relative paths resolve against baseDir_, not against the working directory.
        if (p.is_relative()) p = std::filesystem::path(baseDir_) / p;
        std::ifstream in(p, std::ios::binary);
        Require(static_cast<bool>(in), path, "cannot read " + p.string());
        std::ostringstream s;
        s << in.rdbuf();
        // bad() catches a read error partway through; the check after opening catches a file that
        // cannot be opened.
        Require(!in.bad(), path, "cannot read " + p.string());
        return s.str();
    }

    // {"hex": ...} / {"base64": ...} / {"text": ...} (also the members of an attachment).
    static std::string BinaryValue(const Json& j, const std::string& path) {
        // The first of text, hex and base64 that is present is used; the others are ignored.
        Require(j.is_object(), path, "expected {\"hex\"|\"base64\"|\"text\": ...}");
        if (j.contains("text")) return TextContent(j["text"], path + "/text");
        if (j.contains("hex")) {
            std::string hex = String(j["hex"], path + "/hex"), out;
            Require(hex.size() % 2 == 0, path + "/hex", "odd number of hex digits");
            for (size_t i = 0; i < hex.size(); i += 2) {
                unsigned v = 0;
                // sscanf's %x alone would accept a sign or a leading space, so both characters are
                // also checked as hex digits: "0a" gives 0x0A, while " a" is refused.
                Require(std::sscanf(hex.substr(i, 2).c_str(), "%2x", &v) == 1 &&
                            std::isxdigit(static_cast<unsigned char>(hex[i])) &&
                            std::isxdigit(static_cast<unsigned char>(hex[i + 1])),
                        path + "/hex", "not a hex digit");
                out.push_back(static_cast<char>(v));
            }
            return out;
        }
        if (j.contains("base64")) return Base64(String(j["base64"], path + "/base64"), path + "/base64");
        Fail(path, "expected {\"hex\"|\"base64\"|\"text\": ...}");
    }

    // '=' and line breaks are skipped anywhere, and any other byte outside the alphabet fails.
    // Each character adds 6 bits, and a byte is emitted once 8 are pending: "TWE=" gives "Ma", and
    // the last 2 spare bits are dropped.
    static std::string Base64(const std::string& text, const std::string& path) {
        std::string out;
        uint32_t acc = 0;
        int bits = 0;
        for (char c : text) {
            int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
            if (c == '=' || c == '\n' || c == '\r') continue;
            Require(v >= 0, path, "not base64");
            // Only the low pending bits are still needed; bits shifted out of the 32-bit
            // accumulator were emitted earlier.
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<char>((acc >> bits) & 0xFF));
            }
        }
        return out;
    }

    static uint32_t ParseType(const Json& j, const std::string& path) {
        std::string t = String(j, path);
        for (const auto& n : kTypes) {
            if (t == n.name) return n.type;
        }
        Fail(path, "unknown property type");
    }

    static PropValue Value(uint32_t tag, const Json& j, const std::string& path) {
        uint32_t type = PROP_TYPE(tag);
        // A multi-valued tag takes an array, and each element is parsed with the single-valued
        // type of the same id.
        if (type & MV_FLAG) {
            Require(j.is_array(), path, "expected an array for a multi-valued property");
            PropValue v;
            v.tag = tag;
            for (size_t i = 0; i < j.size(); ++i) {
                PropValue one = Value(PROP_TAG(type & ~MV_FLAG, PROP_ID(tag)), j[i], path + "/" + std::to_string(i));
                // All three lists grow for every element, so they keep the same length whatever
                // the type.
                v.mvi.push_back(one.i);
                v.mvd.push_back(one.d);
                v.mvs.push_back(one.s);
            }
            return v;
        }
        switch (type) {
        case PT_UNICODE:
        case PT_STRING8: return Text(tag, String(j, path));
        case PT_BINARY: return Binary(tag, BinaryValue(j, path));
        case PT_CLSID: {
            Guid g = Guid::Parse(String(j, path));
            // An all-zero result is accepted only when the text holds nothing but braces, zeros
            // and hyphens; any other text that yields zero is refused.
            Require(g != Guid{} || j.get<std::string>().find_first_not_of("{}0-") == std::string::npos, path,
                    "expected a GUID");
            return Binary(tag, std::string(reinterpret_cast<const char*>(g.bytes.data()), 16));
        }
        case PT_BOOLEAN:
            Require(j.is_boolean(), path, "expected true or false");
            return PropValue::Bool(tag, j.get<bool>());
        case PT_SYSTIME:
            // A time may be written as text for ParseTime, or as raw FILETIME ticks through the
            // integer case below.
            if (j.is_string()) return Int(tag, ParseTime(j.get<std::string>(), path));
            [[fallthrough]];
        case PT_SHORT:
        case PT_LONG:
        case PT_I8:
        case PT_CURRENCY:
            Require(j.is_number_integer(), path, "expected an integer");
            return Int(tag, j.get<int64_t>());
        case PT_FLOAT:
        case PT_DOUBLE:
        case PT_APPTIME:
            Require(j.is_number(), path, "expected a number");
            return PropValue::Double(tag, j.get<double>());
        default: Fail(path, "property type not supported");
        }
    }

    void ParseProps(const Json& j, const std::string& path, PropMap& props) {
        Require(j.is_object(), path, "expected an object of \"0xTAG\": value");
        for (const auto& [key, v] : j.items()) {
            std::string p = path + "/" + Escape(key);
            unsigned tag = 0;
            char extra = 0;
            // The key must be exactly "0x" and eight hex digits, such as "0x0037001F"; the length
            // check and the unmatched %c reject anything else.
            Require(key.size() == 10 && std::sscanf(key.c_str(), "0x%8x%c", &tag, &extra) == 1, p,
                    "expected a tag like 0x0037001F");
            // Removal goes by property id, so null drops the property whatever type the key's tag
            // names.
            if (v.is_null()) props.erase(PROP_ID(tag));  // null removes what the helpers set
            else SetProp(props, Value(tag, v, p));
        }
    }

    void ParseNamed(const Json& j, const std::string& path, PropMap& props) {
        Require(j.is_array(), path, "expected an array of named properties");
        for (size_t i = 0; i < j.size(); ++i) {
            std::string p = path + "/" + std::to_string(i);
            OnlyMembers(j[i], p, {"guid", "lid", "name", "type", "value"});
            NamedProperty n;
            Require(j[i].contains("guid"), p, "a named property needs a guid");
            n.guid = Guid::Parse(String(j[i]["guid"], p + "/guid"));
            Require(n.guid != Guid{}, p + "/guid", "expected a GUID");
            // Exactly one of lid and name: the two contains() results differ only when just one is
            // present.
            Require(j[i].contains("lid") != j[i].contains("name"), p, "a named property needs either lid or name");
            if (j[i].contains("lid")) {
                Require(j[i]["lid"].is_number_unsigned(), p + "/lid", "expected a non-negative integer");
                n.kind = MNID_ID;
                n.lid = j[i]["lid"].get<uint32_t>();
            } else {
                n.kind = MNID_STRING;
                n.name = String(j[i]["name"], p + "/name");
            }
            Require(j[i].contains("type"), p, "a named property needs a type");
            Require(j[i].contains("value"), p, "a named property needs a value");
            uint32_t type = ParseType(j[i]["type"], p + "/type");
            // The store maps the name to an id, and the declared "type" plus that id form the tag
            // that is written.
            uint32_t id = store_.AddNamedProperty(n);
            SetProp(props, Value(PROP_TAG(type, id), j[i]["value"], p + "/value"));
        }
    }

    Described& out_;
    // Refers to out_.store, so every change to the store lands directly in the result.
    MemoryStore& store_;
    std::string baseDir_;
    // The number of appointments parsed so far.
    uint64_t appointments_ = 0;
    // Set when store.layout is "exchange"; read once, in Run.
    bool exchangeLayout_ = false;
};

}  // namespace

// Only JSON syntax errors are caught here, and they become a DescribeError with an empty path,
// which stands for the whole document.
Described Describe(const std::string& json, const std::string& baseDir) {
    Json doc;
    try {
        doc = Json::parse(json);
    } catch (const Json::parse_error& e) {
        throw DescribeError("", std::string("not JSON: ") + e.what());
    }
    Described out;
    Parser(out, baseDir).Run(doc);
    return out;
}

}  // namespace Talvex::PstGen
