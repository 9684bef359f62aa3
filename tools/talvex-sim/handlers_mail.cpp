// Folders, tags, contacts and messages of the target mailbox.
#include "tools/talvex-sim/handlers.h"
#include "tools/talvex-sim/soap.h"
#include "tools/talvex-sim/text_util.h"
#include "tools/talvex-sim/xml_util.h"

#include <algorithm>
#include <cctype>

namespace Talvex::Sim {
namespace {

// The empty string lets a folder be created with no view attribute.
const char* const kViews[] = {"",     "message",  "conversation", "contact", "appointment",
                              "task", "document", "wiki",         "search"};

// A present but empty attribute passes; only absence throws InvalidRequest naming the attribute.
std::string RequireAttr(xmlNode* element, const char* name) {
    auto value = Attr(element, name);
    if (!value) throw Fault::InvalidRequest(std::string("missing required attribute: ") + name);
    return *value;
}

xmlNode* RequireChild(xmlNode* element, const char* name) {
    xmlNode* child = Child(element, name);
    if (!child) throw Fault::InvalidRequest(std::string("missing required element: ") + name);
    return child;
}

// Absent gives 0. Present, it must parse as 0..9, else InvalidRequest quoting the text.
int ColorAttr(xmlNode* element) {
    auto text = Attr(element, "color");
    if (!text) return 0;
    auto value = ParseInt(*text);
    if (!value || *value < 0 || *value > 9) throw Fault::InvalidRequest("invalid color: " + *text);
    return static_cast<int>(*value);
}

// Subfolders are nested by scanning every folder for parent == f.id. The c.id != f.id test keeps a
// folder that is its own parent, as the root may be, from recursing into itself. view is omitted
// when empty and color when 0.
std::string FolderXml(const Mailbox& box, const Folder& f) {
    std::string out = "<folder" + XmlAttr("id", f.id) + XmlAttr("name", f.name) + XmlAttr("l", f.parent);
    if (!f.view.empty()) out += XmlAttr("view", f.view);
    if (f.color) out += XmlAttr("color", f.color);
    std::string children;
    for (const Folder& c : box.folders)
        if (c.parent == f.id && c.id != f.id) children += FolderXml(box, c);
    return out + (children.empty() ? "/>" : ">" + children + "</folder>");
}

// Renders the whole tree from the root; the root folder must exist, since its lookup is
// dereferenced.
Reply GetFolder(Call& call, xmlNode*) {
    const Mailbox& box = call.target->box;
    return {"GetFolderResponse", kNsMail, "", FolderXml(box, *box.FindFolder(kRootFolder))};
}

// A fallback of -1 makes l required. The mailbox is changed only after every check has passed,
// including the name, view, color, duplicate and marker checks, so a faulted request leaves it as
// it was.
Reply CreateFolder(Call& call, xmlNode* request) {
    xmlNode* element = RequireChild(request, "folder");
    const std::string name = RequireAttr(element, "name");
    const int64_t parent = FolderAttr(call, element, -1);
    const std::string view = AttrOr(element, "view");
    if (std::find(std::begin(kViews), std::end(kViews), view) == std::end(kViews))
        throw Fault::InvalidRequest("unknown folder view: " + view);
    const int color = ColorAttr(element);
    if (!IsValidItemName(name)) throw Fault::InvalidName(name);
    Mailbox& box = call.target->box;
    // Names must be unique among siblings, ignoring case. The root is left out because it can be
    // listed as its own parent.
    for (const Folder& f : box.folders)
        if (f.parent == parent && f.id != kRootFolder && EqualsIgnoreCase(f.name, name))
            throw Fault::AlreadyExists(name);
    call.faults.CheckMarkers(name);
    // The id comes from the mailbox-wide item counter, and the f flags are copied as given.
    Folder f{box.nextItemId++, name, parent, view, color, AttrOr(element, "f")};
    box.folders.push_back(f);
    return {"CreateFolderResponse", kNsMail, "", FolderXml(box, f)};
}

// Unlike folders, color is always written, even when it is 0.
std::string TagXml(const Tag& t) {
    return "<tag" + XmlAttr("id", t.id) + XmlAttr("name", t.name) + XmlAttr("color", t.color) + "/>";
}

Reply GetTag(Call& call, xmlNode*) {
    std::string inner;
    for (const Tag& t : call.target->box.tags) inner += TagXml(t);
    return {"GetTagResponse", kNsMail, "", inner};
}

// The duplicate check runs before the limit, so a taken name reports AlreadyExists even when the
// mailbox is full. Tag ids use their own counter, nextTagId.
Reply CreateTag(Call& call, xmlNode* request) {
    xmlNode* element = RequireChild(request, "tag");
    const std::string name = RequireAttr(element, "name");
    const int color = ColorAttr(element);
    if (!IsValidItemName(name)) throw Fault::InvalidName(name);
    Mailbox& box = call.target->box;
    for (const Tag& t : box.tags)
        if (EqualsIgnoreCase(t.name, name)) throw Fault::AlreadyExists(name);
    // With maxTags at 0, every tag creation fails.
    if (static_cast<int64_t>(box.tags.size()) >= call.config.maxTags) throw Fault::TooManyTags(call.config.maxTags);
    call.faults.CheckMarkers(name);
    Tag t{box.nextTagId++, name, color};
    box.tags.push_back(t);
    return {"CreateTagResponse", kNsMail, "", TagXml(t)};
}

// Each a element sets field n. With an aid, the value is the upload's SHA-256 hex and the upload
// is consumed only after all checks, so a failed request leaves it available. A repeated n keeps
// the last value, but both values go into the marker text.
Reply CreateContact(Call& call, xmlNode* request) {
    xmlNode* element = RequireChild(request, "cn");
    Contact c;
    c.folder = ItemFolderAttr(call, element, kContactsFolder);
    c.tags = TagsAttr(call, element);
    std::vector<std::string> consumed;
    std::string allText;
    for (xmlNode* a : Children(element, "a")) {
        const std::string n = RequireAttr(a, "n");
        if (auto aid = Attr(a, "aid")) {
            auto upload = RequireUpload(call, *aid);
            c.attrs[n] = upload->blob->Sha256Hex();
            consumed.push_back(*aid);
        } else {
            c.attrs[n] = Text(a);
        }
        allText += c.attrs[n] + "\n";
    }
    for (xmlNode* m : Children(element, "m")) c.members.push_back(RequireAttr(m, "value"));
    if (c.attrs.empty() && c.members.empty())
        throw SoapFault("service.INVALID_REQUEST", "**Error**:invalid request: contact must have fields");
    // Fields are joined with newlines, so a marker in any single field fails the contact.
    call.faults.CheckMarkers(allText);
    Mailbox& box = call.target->box;
    c.id = box.nextItemId++;
    for (const std::string& aid : consumed) call.store.ConsumeUpload(aid);
    box.contacts.push_back(c);
    return {"CreateContactResponse", kNsMail, "", "<cn" + XmlAttr("id", c.id) + XmlAttr("l", c.folder) + "/>"};
}

// The Subject header of a MIME text (unfolded, undecoded), empty when none.
std::string SubjectOf(const std::string& head) {
    // Scanning stops at the first empty line. Continuation lines are appended with their leading
    // whitespace, a later Subject header replaces an earlier one, and the result keeps the space
    // after the colon.
    std::string subject;
    bool inSubject = false;
    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find('\n', pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (inSubject) subject += line;
            continue;
        }
        // Any header line that is not a continuation ends the Subject header.
        inSubject = line.size() >= 8 && EqualsIgnoreCase(line.substr(0, 8), "subject:");
        if (inSubject) subject = line.substr(8);
    }
    return subject;
}

// l is required here (fallback -1). d, when given, must be an integer. The size check, the marker
// check and the commit happen after the upload is found, and nothing is stored on failure.
Reply AddMsg(Call& call, xmlNode* request) {
    xmlNode* element = RequireChild(request, "m");
    const std::string aid = RequireAttr(element, "aid");
    Message m;
    m.folder = ItemFolderAttr(call, element, -1);
    m.tags = TagsAttr(call, element);
    m.flags = AttrOr(element, "f");
    if (auto d = Attr(element, "d")) {
        auto value = ParseInt(*d);
        if (!value) throw Fault::InvalidRequest("invalid date: " + *d);
        m.date = *value;
    }
    auto upload = RequireUpload(call, aid);
    Account& target = *call.target;
    const int64_t size = static_cast<int64_t>(upload->blob->Size());
    // A quota of 0 or less means unlimited. For example, with quota 1000, used 900 and a 101-byte
    // blob, the request faults.
    if (target.quota > 0 && target.used + size > target.quota) throw Fault::QuotaExceeded();
    // Only the first 64 KiB are read, so a Subject header beyond that is not checked.
    call.faults.CheckMarkers(SubjectOf(upload->blob->ReadPrefix(65536)));
    m.id = target.box.nextItemId++;
    m.mime = upload->blob;
    target.used += size;
    call.store.ConsumeUpload(aid);
    target.box.messages.push_back(m);
    return {"AddMsgResponse", kNsMail, "", "<m" + XmlAttr("id", m.id) + XmlAttr("l", m.folder) + "/>"};
}

}  // namespace

// A negative fallback makes l required. A given l must parse and name an existing folder in the
// target mailbox.
int64_t FolderAttr(Call& call, xmlNode* element, int64_t fallback) {
    auto text = Attr(element, "l");
    if (!text) {
        if (fallback < 0) throw Fault::InvalidRequest("missing required attribute: l");
        return fallback;
    }
    auto id = ParseInt(*text);
    if (!id) throw Fault::InvalidRequest("invalid folder id: " + *text);
    if (!call.target->box.FindFolder(*id)) throw Fault::NoSuchFolder(*id);
    return *id;
}

// Items may not be stored directly in the root folder.
int64_t ItemFolderAttr(Call& call, xmlNode* element, int64_t fallback) {
    const int64_t id = FolderAttr(call, element, fallback);
    if (id == kRootFolder) throw Fault::CannotContain();
    return id;
}

// The value is a comma-separated list of tag ids. Empty pieces are skipped, so "" and "1,,2" pass.
// Each id must exist, the fault quotes the raw piece, and duplicates are kept.
std::vector<int64_t> TagsAttr(Call& call, xmlNode* element) {
    std::vector<int64_t> tags;
    for (const std::string& piece : Split(AttrOr(element, "t"), ',')) {
        if (piece.empty()) continue;
        auto id = ParseInt(piece);
        if (!id || !call.target->box.FindTag(*id)) throw Fault::NoSuchTag(piece);
        tags.push_back(*id);
    }
    return tags;
}

// The lookup uses the aid together with the authenticated account's name.
std::shared_ptr<Upload> RequireUpload(Call& call, const std::string& aid) {
    auto upload = call.store.FindUpload(aid, call.auth->name);
    if (!upload) throw Fault::NoSuchUpload(aid);
    return upload;
}

// Each entry maps a mail-namespace request element to its handler.
std::vector<Handler> MailHandlers() {
    return {
        {kNsMail, "GetFolderRequest", GetFolder},
        {kNsMail, "CreateFolderRequest", CreateFolder},
        {kNsMail, "GetTagRequest", GetTag},
        {kNsMail, "CreateTagRequest", CreateTag},
        {kNsMail, "CreateContactRequest", CreateContact},
        {kNsMail, "AddMsgRequest", AddMsg},
    };
}

}  // namespace Talvex::Sim
