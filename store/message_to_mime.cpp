#include "store/message_to_mime.h"

#include <strings.h>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/mapi/tags.h"
#include "platform/text/codepage.h"
#include "store/address_resolution.h"
#include "store/bodies.h"
#include "store/content_types.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

// Fields of a stored header block that the conversion writes itself.
const char* const kExcludedHeaders[] = {"MIME-Version",
                                        "Date",
                                        "Sender",
                                        "From",
                                        "To",
                                        "Cc",
                                        "Bcc",
                                        "Reply-To",
                                        "Subject",
                                        "Content-Type",
                                        "Content-Transfer-Encoding",
                                        "X-Priority",
                                        "Message-ID",
                                        "X-Unsent",
                                        "Received"};

std::string ControlsToSpaces(std::string s, unsigned char below = 32) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < below) c = ' ';
    return s;
}

std::optional<std::string> Cleaned(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return ControlsToSpaces(*s);
}

struct Triple {
    std::optional<std::string> type;
    std::optional<std::string> address;
    std::optional<std::string> entryId;
};

// An address missing beside an Exchange entry ID: the DN stored in it.
void FillFromExchangeEntryId(Triple& t) {
    if (t.address || !t.entryId || t.entryId->size() <= 28) return;
    std::string dn = t.entryId->substr(28);
    if (auto nul = dn.find('\0'); nul != std::string::npos) dn.resize(nul);
    t.type = "EX";
    t.address = dn;
}

std::string Resolve(const Triple& t) {
    AddressTriple triple{t.type.value_or(""), t.address.value_or(""), t.entryId.value_or("")};
    std::string smtp;
    if (Failed(ResolveAddress(triple, smtp))) smtp.clear();
    return smtp;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A name without an address is written as an empty group ("Name:;"): the
// name survives and the field stays well-formed. Nothing at all is left out.
void AddAddress(mimepp::AddressList& list, const std::string& name, const std::string& address) {
    std::string display = ControlsToSpaces(name, 20);
    if (!address.empty()) {
        list.AddMailbox(MakeMailbox(display, address));
    } else if (!Trim(display).empty()) {
        auto group = std::make_unique<mimepp::Group>();
        group->SetName(Trim(display));
        list.AddAddress(std::move(group));
    }
}

void SetSingleAddress(mimepp::Headers& headers, const std::string& name, const std::string& address) {
    if (!address.empty()) {
        auto box = MakeMailbox(name, address);
        headers.Sender().Set(box->FullName(), box->LocalPart(), box->Domain());
        return;
    }
    std::string display = Trim(ControlsToSpaces(name, 20));
    if (display.empty()) return;
    mimepp::AddressList list;
    AddAddress(list, display, "");
    list.Assemble();
    headers.FieldBody("Sender").SetText(list.AsString());
}

void CarryOverHeaders(const std::string& block, mimepp::Headers& out) {
    mimepp::Headers stored;
    stored.FromString(block);
    stored.Parse();
    for (size_t i = 0; i < stored.FieldCount(); ++i) {
        const mimepp::Field& f = stored.FieldAt(i);
        if (f.IsGarbage()) continue;
        bool excluded = false;
        for (const char* name : kExcludedHeaders) excluded |= strcasecmp(f.Name().c_str(), name) == 0;
        if (excluded) continue;
        out.AddField(f.Name(), ControlsToSpaces(f.Value().AsString()));
    }
}

// "Name <address>" in a display name: exactly one "<" before exactly one ">"
// with something between them.
bool SplitAngleAddress(const std::string& display, std::string& name, std::string& address) {
    size_t lt = display.find('<'), gt = display.find('>');
    if (lt == std::string::npos || gt == std::string::npos) return false;
    if (display.find('<', lt + 1) != std::string::npos || display.find('>', gt + 1) != std::string::npos) return false;
    if (gt <= lt + 1) return false;
    address = display.substr(lt + 1, gt - lt - 1);
    name = Trim(display.substr(0, lt));
    return true;
}

void AddRecipients(const MapiMessage& message, mimepp::Headers& headers) {
    for (const Row& row : message.Recipients()) {
        if (row.size() != RecipientColumns().size()) continue;
        auto text = [&](size_t i) -> std::optional<std::string> {
            return row[i].IsError() ? std::nullopt : std::optional<std::string>(row[i].s);
        };
        std::string display = ControlsToSpaces(text(kRecipDisplayName).value_or(""));
        std::string address;
        auto type = text(kRecipAddrType), email = text(kRecipEmailAddress);
        // The address needs its type and value; the entry ID is not needed to
        // translate it, so a row without one keeps its address.
        if (type && email) {
            address = Resolve({type, email, text(kRecipEntryId)});
        } else {
            std::string name, inner;
            if (SplitAngleAddress(display, name, inner)) {
                display = name;
                address = inner;
            }
        }
        int64_t kind = row[kRecipType].IsError() ? 0 : row[kRecipType].i;
        if (kind == MAPI_TO) AddAddress(headers.To(), display, address);
        else if (kind == MAPI_CC) AddAddress(headers.Cc(), display, address);
        else if (kind == MAPI_BCC) AddAddress(headers.Bcc(), display, address);
    }
}

void AddReplyTo(const MapiMessage& message, Session& session, mimepp::Headers& headers) {
    if (!message.Has(kReplyRecipientNames) || !message.Has(kReplyRecipientEntries) || !session.IsLoggedOn()) return;
    const std::string& flat = message.Prop(kReplyRecipientEntries).s;
    auto u32 = [&](size_t at) -> uint32_t {
        return static_cast<uint32_t>(static_cast<unsigned char>(flat[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(flat[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(flat[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(flat[at + 3])) << 24;
    };
    if (flat.size() < 8) return;
    uint32_t count = u32(0);
    size_t pos = 8;
    for (uint32_t i = 0; i < count && pos + 4 <= flat.size(); ++i) {
        uint32_t size = u32(pos);
        pos += 4;
        if (size > flat.size() - pos) break;
        std::string entryId = flat.substr(pos, size);
        pos += (size + 3) / 4 * 4;
        uint32_t type = 0;
        std::shared_ptr<Unknown> obj;
        if (Failed(session.Object().OpenEntry(entryId, MAPI_BEST_ACCESS, type, obj))) continue;
        auto prop = std::dynamic_pointer_cast<MapiProp>(obj);
        if (!prop) continue;
        std::vector<PropValue> v;
        HRESULT hr =
            prop->GetProps({PR_DISPLAY_NAME_W, PR_ENTRYID, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W}, MAPI_UNICODE, v);
        if (hr != S_OK || v.size() != 4) continue;
        AddAddress(headers.ReplyTo(), v[0].s, Resolve({v[2].s, v[3].s, v[1].s}));
    }
}

// "<left@right>" for a stored id that is one (brackets added when missing);
// none for text that is no message id.
std::optional<std::string> MessageIdText(std::string id) {
    id = Trim(ControlsToSpaces(id));
    if (id.empty()) return std::nullopt;
    if (id.front() != '<') id = "<" + id + ">";
    if (id.back() != '>' || id.find(' ') != std::string::npos) return std::nullopt;
    size_t at = id.find('@');
    if (at == std::string::npos || at < 2 || at + 2 >= id.size() || id.find('@', at + 1) != std::string::npos)
        return std::nullopt;
    if (id.find_first_of("<>", 1) != id.size() - 1) return std::nullopt;
    return id;
}

void SetTextContent(mimepp::Entity& target, const std::string& contentType, const std::string& bytes) {
    target.GetHeaders().ContentType().SetText(contentType);
    Util::AddBodyToPart(&bytes, target, true);
}

// The plain text in the message code page; UTF-8 (and its charset) when the
// code page cannot carry every character of it.
std::string PlainBytes(const std::string& utf8, uint32_t codePage, std::string& charset) {
    std::string bytes, back;
    if (codePage != 65001 && Platform::Utf8ToCodePage(utf8, codePage, bytes) &&
        Platform::CodePageToUtf8(bytes, codePage, back) && back == utf8)
        return bytes;
    if (codePage != 65001) charset = "utf-8";
    return utf8;
}

void AddAttachments(MapiMessage& message, Session& session, const std::string& charset, mimepp::Message& out) {
    std::shared_ptr<Table> table;
    HRESULT hr = message.Object().GetAttachmentTable(MAPI_UNICODE, table);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    RowSet rows;
    std::vector<uint32_t> cols = {PR_ATTACH_NUM, PR_ATTACH_SIZE};
    hr = QueryAllRows(*table, &cols, nullptr, nullptr, rows);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    for (const Row& row : rows) {
        if (row.empty() || row[0].IsError()) continue;
        std::shared_ptr<Attach> attach;
        if (Failed(message.Object().OpenAttach(static_cast<uint32_t>(row[0].i), MAPI_BEST_ACCESS, attach)) || !attach)
            continue;
        try {
            if (auto part = AttachPartFromIAttach(session, *attach, charset, message.CodePage()))
                out.GetBody().AddBodyPart(std::move(part));
        } catch (...) {
            LogMessage("**Error** Exception in AttachPartFromIAttach occurred");
        }
    }
}

bool HasAttachmentRows(MapiMessage& message) {
    std::shared_ptr<Table> table;
    uint32_t count = 0;
    return Succeeded(message.Object().GetAttachmentTable(MAPI_UNICODE, table)) && table &&
           Succeeded(table->GetRowCount(0, count)) && count > 0;
}

}  // namespace

std::unique_ptr<mimepp::Mailbox> MakeMailbox(const std::string& displayName, const std::string& address) {
    std::string name = ControlsToSpaces(displayName, 20);
    size_t at = address.find('@');
    if (at == std::string::npos) return std::make_unique<mimepp::Mailbox>(name, address, "");
    return std::make_unique<mimepp::Mailbox>(name, address.substr(0, at), address.substr(at + 1));
}

std::string EncodeHeaderText(const std::string& text) {
    for (unsigned char c : text) {
        if ((c >= 1 && c <= 31) || c >= 0x80) return mimepp::EncodedWord("utf-8", 'Q', text).Assemble();
    }
    return text;
}

void ToMimeMessage(MapiMessage& message, Session& session, mimepp::Message& out) {
    mimepp::Headers& h = out.GetHeaders();
    h.FieldBody("MIME-Version").SetText("1.0");
    if (auto block = message.String(kTransportMessageHeaders)) CarryOverHeaders(*block, h);

    int64_t submit = message.SubmitTime();
    if (submit >= 0) h.FieldBody("Date").SetText(message.SubmitDateText());
    if (message.DeliveryTime() >= 0) h.FieldBody("X-Talvex-Received").SetText(message.DeliveryDateText());

    Triple sender{Cleaned(message.String(kSenderAddrType)), Cleaned(message.String(kSenderEmailAddress)),
                  message.String(kSenderEntryId)};
    Triple represented{Cleaned(message.String(kSentRepresentingAddrType)),
                       Cleaned(message.String(kSentRepresentingEmailAddress)),
                       message.String(kSentRepresentingEntryId)};
    FillFromExchangeEntryId(sender);
    FillFromExchangeEntryId(represented);

    bool same = true;
    if ((sender.type && represented.type) || (sender.entryId && represented.entryId)) {
        same = false;
        if (sender.entryId && represented.entryId && session.IsLoggedOn())
            session.Object().CompareEntryIDs(*sender.entryId, *represented.entryId, 0, same);
        else if (sender.entryId && represented.entryId) same = *sender.entryId == *represented.entryId;
    }
    auto senderName = message.String(kSenderName);
    if ((sender.type || sender.entryId) && !same) {
        SetSingleAddress(h, senderName.value_or(""), Resolve(sender));
    } else if (senderName && !sender.address) {
        SetSingleAddress(h, *senderName, "");
        LogMessage("Sender(%s) email address not found.", *senderName);
    }
    if (represented.type || represented.entryId)
        AddAddress(h.From(), message.String(kSentRepresentingName).value_or(""), Resolve(represented));

    AddRecipients(message, h);
    AddReplyTo(message, session, h);

    if (auto subject = message.Subject(); subject && !subject->empty()) h.Subject().SetText(EncodeHeaderText(*subject));
    if (auto importance = message.Long(kImportance)) {
        if (*importance == 0) h.FieldBody("X-Priority").SetText("5");
        if (*importance == 1) h.FieldBody("X-Priority").SetText("3");
        if (*importance == 2) h.FieldBody("X-Priority").SetText("1");
    }
    if (auto id = message.String(kInternetMessageId)) {
        if (auto text = MessageIdText(*id)) h.FieldBody("Message-ID").SetText(*text);
        else LogMessage("Message-ID \"%s\" is not a message id; left out", ControlsToSpaces(*id));
    }
    if (message.IsUnsent()) h.FieldBody("X-Unsent").SetText("1");

    const std::string charset = CharsetForCodePage(message.CodePage());
    MailBodies bodies = ChooseBodies(message);
    std::string plainCharset = charset;
    std::string plainBytes;
    if (bodies.plain) plainBytes = PlainBytes(*bodies.plain, message.CodePage(), plainCharset);
    const std::string plainType = "text/plain; charset=" + plainCharset + ";";
    const std::string htmlType = "text/html; charset=" + charset + ";";

    // Attachments are read whenever the item has some: an item whose only
    // attachments are inline pictures does not carry the has-attachments flag.
    const bool attachments = message.HasAttachments() || HasAttachmentRows(message);
    mimepp::Entity* target = &out;
    if (attachments) {
        h.ContentType().SetText("multipart/mixed");
        h.ContentType().CreateBoundary(0);
        auto container = std::make_unique<mimepp::BodyPart>();
        target = container.get();
        out.GetBody().AddBodyPart(std::move(container));
    }
    if (bodies.plain && bodies.html) {
        target->GetHeaders().ContentType().SetText("multipart/alternative");
        target->GetHeaders().ContentType().CreateBoundary(0);
        auto plain = std::make_unique<mimepp::BodyPart>();
        SetTextContent(*plain, plainType, plainBytes);
        auto html = std::make_unique<mimepp::BodyPart>();
        SetTextContent(*html, htmlType, *bodies.html);
        target->GetBody().AddBodyPart(std::move(plain));
        target->GetBody().AddBodyPart(std::move(html));
    } else if (bodies.plain) {
        SetTextContent(*target, plainType, plainBytes);
    } else if (bodies.html) {
        SetTextContent(*target, htmlType, *bodies.html);
    }
    if (attachments) AddAttachments(message, session, charset, out);

    try {
        out.Assemble();
    } catch (...) {
        LogMessage("**Error** Exception in msg.assemble occurred");
    }
}

std::string ToMimeText(MapiMessage& message, Session& session) {
    mimepp::Message mime;
    ToMimeMessage(message, session, mime);
    return mime.AsString();
}

std::unique_ptr<mimepp::BodyPart> AttachPartFromIAttach(Session& session, Attach& attachment,
                                                        const std::string& charset, uint32_t codePage) {
    enum {
        kMethod,
        kContentId,
        kLongNameA,
        kLongNameW,
        kNameA,
        kMimeTag,
        kDisplayA,
        kDisplayW,
        kLocation,
        kDisposition,
        kExtension,
        kTag
    };
    std::vector<PropValue> v;
    HRESULT hr = attachment.GetProps(
        {PR_ATTACH_METHOD, PR_ATTACH_CONTENT_ID_A, PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_LONG_FILENAME_W,
         PR_ATTACH_FILENAME_A, PR_ATTACH_MIME_TAG_A, PR_DISPLAY_NAME_A, PR_DISPLAY_NAME_W, PR_ATTACH_CONTENT_LOCATION_A,
         PR_ATTACH_DISPOSITION_A, PR_ATTACH_EXTENSION_A, PR_ATTACH_TAG},
        0, v);
    if (Failed(hr) || v.size() != 12) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_CALL_FAILED);
    auto has = [&](int i) { return !v[i].IsError(); };
    if (!has(kMethod)) return nullptr;
    auto part = std::make_unique<mimepp::BodyPart>();
    mimepp::Headers& h = part->GetHeaders();

    if (v[kMethod].i == ATTACH_EMBEDDED_MSG) {
        std::shared_ptr<Unknown> obj;
        hr = attachment.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, obj);
        auto embedded = std::dynamic_pointer_cast<Message>(obj);
        if (Failed(hr) || !embedded) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_INVALID_OBJECT);
        MapiMessage nested;
        nested.Initialize(embedded);
        auto mime = std::make_unique<mimepp::Message>();
        ToMimeMessage(nested, session, *mime);
        h.ContentType().SetText("message/rfc822; charset=utf-7;");
        h.ContentDisposition().SetText("attachment");
        if (has(kDisplayA)) h.ContentDisposition().SetFilename(v[kDisplayA].s);
        part->GetBody().SetMessage(std::move(mime));
        return part;
    }
    if (v[kMethod].i != ATTACH_BY_VALUE) return nullptr;

    static const std::string kMacBinaryTag("\x2A\x86\x48\x86\xF7\x14\x03\x0B\x01", 9);
    const bool macBinary = has(kTag) && v[kTag].s == kMacBinaryTag;
    if (has(kContentId)) h.FieldBody("Content-ID").SetText("<" + v[kContentId].s + ">");
    if (has(kLocation)) h.FieldBody("Content-Location").SetText(ControlsToSpaces(v[kLocation].s));
    h.ContentDisposition().SetText(has(kDisposition) ? v[kDisposition].s : std::string("attachment"));

    // The file name goes into the parameter as UTF-8; the MIME library
    // writes non-ASCII names in the RFC 2231 form readers decode.
    bool narrowName = false;
    std::string fileName;
    if (has(kLongNameW)) {
        fileName = v[kLongNameW].s;
    } else {
        for (int i : {kLongNameA, kNameA, kDisplayA}) {
            if (has(i)) {
                fileName = v[i].s;
                narrowName = true;
                break;
            }
        }
    }
    if (!fileName.empty()) h.ContentDisposition().SetFilename(ControlsToSpaces(fileName));

    PropValue data;
    hr = GetOneProp(attachment, PR_ATTACH_DATA_BIN, data);
    std::string bytes;
    if (hr == S_OK) {
        bytes = std::move(data.s);
    } else if (hr == MAPI_E_NOT_ENOUGH_MEMORY) {
        std::shared_ptr<Stream> stream;
        hr = OpenPropertyStream(attachment, PR_ATTACH_DATA_BIN, stream);
        if (Failed(hr)) TALVEX_THROW_HR(hr);
        hr = ReadAll(*stream, bytes);
        if (Failed(hr)) TALVEX_THROW_HR(hr);
    } else if (hr != MAPI_E_NOT_FOUND) {
        // Data the store has but cannot read: the attachment is left out
        // and logged by the caller, never sent empty.
        LogMessage("**Error** The data of attachment \"%s\" cannot be read, error(%x)", ControlsToSpaces(fileName),
                   static_cast<uint32_t>(hr));
        TALVEX_THROW_HR(hr);
    }
    std::string partCharset = charset;
    if (macBinary) {
        bytes.erase(0, std::min<size_t>(128, bytes.size()));
    } else {
        struct Bom {
            const char* bytes;
            size_t size;
            const char* name;
        };
        static const Bom kBoms[] = {{"\x00\x00\xFE\xFF", 4, "UTF-32BE"},
                                    {"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
                                    {"\xFE\xFF", 2, "UTF-16BE"},
                                    {"\xFF\xFE", 2, "UTF-16LE"},
                                    {"\xEF\xBB\xBF", 3, "UTF-8"}};
        for (const Bom& bom : kBoms) {
            if (bytes.size() > bom.size && bytes.compare(0, bom.size, bom.bytes, bom.size) == 0) {
                bytes.erase(0, bom.size);
                partCharset = bom.name;
                break;
            }
        }
    }
    Util::AddBodyToPart(&bytes, *part, false);

    if (has(kMimeTag) && strcasecmp(v[kMimeTag].s.c_str(), "multipart/appledouble") != 0) {
        h.ContentType().SetText(ControlsToSpaces(v[kMimeTag].s) + "; charset=" + partCharset + ";");
    } else {
        // Parts named by their wide name get a type from the extension too,
        // rather than none (which readers would take for text/plain).
        std::string ext = has(kExtension) ? v[kExtension].s : std::string();
        if (ext.empty() && !narrowName) {
            if (size_t dot = fileName.rfind('.'); dot != std::string::npos) ext = fileName.substr(dot);
        }
        std::string type = ContentTypeForExtension(ext).value_or("application/octet-stream");
        h.ContentType().SetText(type + "; charset=" + partCharset + ";");
    }
    (void)codePage;
    return part;
}

}  // namespace Talvex::MAPI
