#include "store/message_to_mime.h"

#include <strings.h>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/import_progress.h"
#include "core/log.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/tags.h"
#include "platform/text/codepage.h"
#include "store/address_resolution.h"
#include "store/bodies.h"
#include "store/content_types.h"
#include "store/inline_parts.h"
#include "store/item_times.h"
#include "store/mail_originators.h"
#include "store/message_ids.h"
#include "store/report_text.h"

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

std::string Resolve(const Session& session, const Triple& t) {
    AddressTriple triple{t.type.value_or(""), t.address.value_or(""), t.entryId.value_or("")};
    std::string smtp;
    if (Failed(session.TranslateAddress(triple, smtp))) smtp.clear();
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
void AddAddress(Mime::AddressList& list, const std::string& name, const std::string& address) {
    std::string display = ControlsToSpaces(name, 20);
    if (!address.empty()) {
        list.AddMailbox(MakeMailbox(display, address));
    } else if (!Trim(display).empty()) {
        auto group = std::make_unique<Mime::Group>();
        group->SetName(Trim(display));
        list.AddAddress(std::move(group));
    }
}

// The stored header fields of the item (its transport headers), except those
// the conversion writes itself. `keepDate`: the stored Date goes along, for an
// item that has no time of its own to date it with.
void CarryOverHeaders(const Mime::Headers& stored, bool keepDate, Mime::Headers& out) {
    for (size_t i = 0; i < stored.FieldCount(); ++i) {
        const Mime::Field& f = stored.FieldAt(i);
        if (f.IsGarbage()) continue;
        bool excluded = false;
        for (const char* name : kExcludedHeaders) excluded |= strcasecmp(f.Name().c_str(), name) == 0;
        if (keepDate && strcasecmp(f.Name().c_str(), "Date") == 0) excluded = false;
        if (excluded) continue;
        out.AddField(f.Name(), ControlsToSpaces(f.Value().AsString()));
    }
}

// The item's stored header block; a large one (a long Received chain, an
// anti-spam puzzle) comes through a stream, as a large body does.
std::optional<std::string> TransportHeaders(const MapiMessage& message) {
    if (auto block = message.String(kTransportMessageHeaders)) return block;
    if (message.Prop(kTransportMessageHeaders).Error() != MAPI_E_NOT_ENOUGH_MEMORY) return std::nullopt;
    std::shared_ptr<Stream> stream;
    std::string block;
    if (Failed(OpenPropertyStream(message.Object(), PR_TRANSPORT_MESSAGE_HEADERS_A, stream)) ||
        Failed(ReadAll(*stream, block)))
        return std::nullopt;
    return block;
}

std::optional<std::string> StoredField(const Mime::Headers& stored, const char* name) {
    const Mime::Field* f = stored.FindField(name);
    if (!f || f->IsGarbage()) return std::nullopt;
    return f->Value().AsString();
}

// A party's address as SMTP: the address resolved from its type, else the
// SMTP form Exchange files keep beside it, else the stored address itself
// when it plainly is one (files that leave the type out or empty).
MailParty PartyOf(const Session& session, const Triple& triple, const std::optional<std::string>& name,
                  const std::optional<std::string>& smtp) {
    MailParty party;
    party.name = name.value_or("");
    party.present = name || triple.type || triple.address || triple.entryId || smtp;
    party.address = Resolve(session, triple);
    if (party.address.empty() && smtp && LooksLikeSmtpAddress(Trim(*smtp))) party.address = Trim(*smtp);
    if (party.address.empty() && triple.address && LooksLikeSmtpAddress(Trim(*triple.address)) &&
        (!triple.type || Trim(*triple.type).empty()))
        party.address = Trim(*triple.address);
    return party;
}

void AddOriginators(const MapiMessage& message, const Session& session, Mime::Headers& h) {
    Triple sender{Cleaned(message.String(kSenderAddrType)), Cleaned(message.String(kSenderEmailAddress)),
                  message.String(kSenderEntryId)};
    Triple represented{Cleaned(message.String(kSentRepresentingAddrType)),
                       Cleaned(message.String(kSentRepresentingEmailAddress)),
                       message.String(kSentRepresentingEntryId)};
    FillFromExchangeEntryId(sender);
    FillFromExchangeEntryId(represented);
    const Originators chosen =
        ChooseOriginators(PartyOf(session, sender, message.String(kSenderName), message.String(kSenderSmtpAddress)),
                          PartyOf(session, represented, message.String(kSentRepresentingName),
                                  message.String(kSentRepresentingSmtpAddress)));
    if (chosen.sender) {
        auto box = MakeMailbox(chosen.sender->name, chosen.sender->address);
        h.Sender().Set(box->FullName(), box->LocalPart(), box->Domain());
    }
    if (chosen.from) AddAddress(h.From(), chosen.from->name, chosen.from->address);
}

// The stored Message-ID, else the one of the stored header block, else one
// made from the item's search key.
void AddMessageId(const MapiMessage& message, const Mime::Headers* stored, Mime::Headers& h) {
    std::optional<std::string> id;
    if (auto text = message.String(kInternetMessageId)) {
        id = UsableMessageId(*text);
        if (!id) LogMessage("Message-ID \"%s\" is not a single <...> token; not kept", ControlsToSpaces(*text));
    }
    if (!id && stored) {
        if (auto text = StoredField(*stored, "Message-ID")) id = UsableMessageId(*text);
    }
    if (!id) {
        const std::string key = message.SearchKey().empty() ? message.EntryId() : message.SearchKey();
        id = MadeUpMessageId(key);
        if (id) LogMessage("Message-ID: the item has none; %s is made from its search key", *id);
    }
    if (id) h.FieldBody("Message-ID").SetText(*id);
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

void AddRecipients(const MapiMessage& message, const Session& session, Mime::Headers& headers) {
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
            address = Resolve(session, {type, email, text(kRecipEntryId)});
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

void AddReplyTo(const MapiMessage& message, Session& session, Mime::Headers& headers) {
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
        AddAddress(headers.ReplyTo(), v[0].s, Resolve(session, {v[2].s, v[3].s, v[1].s}));
    }
}

void SetTextContent(Mime::Entity& target, const std::string& contentType, const std::string& bytes) {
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

// An attachment left out of its mail because it cannot be read: the mail
// goes on without it (never with an empty file in its place), and the loss
// is named, as a warning, and counted (IImportProgress::CountLostAttachment).
void ReportLostAttachment(MapiMessage& message, const Session& session, const std::string& name, HRESULT hr) {
    const std::string format = MessageCatalog::Text("WARN_ATTACHMENT_UNREADABLE");
    const std::string subject = message.Subject().value_or("");
    std::string recordKey;
    uint32_t node = 0;
    ParsePstEntryId(message.EntryId(), recordKey, node);
    LogMessage("**Error** %s", Format(format, name, subject, node, static_cast<uint32_t>(hr)));
    if (IImportProgress* progress = session.Progress()) {
        progress->ReportWarning(format, name, subject, node, static_cast<uint32_t>(hr));
        progress->CountLostAttachment();
    }
}

std::vector<std::unique_ptr<Mime::BodyPart>> AttachmentParts(MapiMessage& message, Session& session,
                                                             const std::string& charset) {
    std::shared_ptr<Table> table;
    HRESULT hr = message.Object().GetAttachmentTable(MAPI_UNICODE, table);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    RowSet rows;
    std::vector<uint32_t> cols = {PR_ATTACH_NUM, PR_ATTACH_SIZE, PR_ATTACH_LONG_FILENAME_W, PR_DISPLAY_NAME_W,
                                  PR_ATTACH_FILENAME_W};
    hr = QueryAllRows(*table, &cols, nullptr, nullptr, rows);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    std::vector<std::unique_ptr<Mime::BodyPart>> parts;
    for (const Row& row : rows) {
        // The name the user knows it by, or its number.
        std::string name;
        for (size_t column = 2; column < row.size() && name.empty(); ++column)
            if (!row[column].IsError()) name = ControlsToSpaces(row[column].s);
        if (row.empty() || row[0].IsError()) {
            ReportLostAttachment(message, session, name.empty() ? "?" : name, MAPI_E_CORRUPT_DATA);
            continue;
        }
        if (name.empty()) name = "#" + std::to_string(row[0].i);
        std::shared_ptr<Attach> attach;
        hr = message.Object().OpenAttach(static_cast<uint32_t>(row[0].i), MAPI_BEST_ACCESS, attach);
        if (Failed(hr) || !attach) {
            ReportLostAttachment(message, session, name, Failed(hr) ? hr : MAPI_E_NOT_FOUND);
            continue;
        }
        try {
            if (auto part = AttachPartFromIAttach(session, *attach, charset, message.CodePage()))
                parts.push_back(std::move(part));
        } catch (const HRException& e) {
            LogFailure("**Error** Exception in AttachPartFromIAttach occurred");
            ReportLostAttachment(message, session, name, e.Result());
        } catch (...) {
            LogFailure("**Error** Exception in AttachPartFromIAttach occurred");
            ReportLostAttachment(message, session, name, MAPI_E_CALL_FAILED);
        }
    }
    return parts;
}

bool HasAttachmentRows(MapiMessage& message) {
    std::shared_ptr<Table> table;
    uint32_t count = 0;
    return Succeeded(message.Object().GetAttachmentTable(MAPI_UNICODE, table)) && table &&
           Succeeded(table->GetRowCount(0, count)) && count > 0;
}

// What the text side of a mail holds: the alternatives and the pictures the
// HTML shows.
struct TextContent {
    std::optional<std::string> plain;
    std::string plainType;
    std::optional<std::string> html;
    std::string htmlType;
    std::vector<std::unique_ptr<Mime::BodyPart>> inlineParts;
    std::optional<CalendarPart> calendar;

    int Alternatives() const { return (plain ? 1 : 0) + (html ? 1 : 0) + (calendar ? 1 : 0); }
};

void SetMultipart(Mime::Entity& entity, const std::string& type) {
    entity.GetHeaders().ContentType().SetText(type);
    entity.GetHeaders().ContentType().CreateBoundary(0);
}

// The HTML alone, or with its pictures as a multipart/related.
void FillHtml(Mime::Entity& target, TextContent& c) {
    if (c.inlineParts.empty()) return SetTextContent(target, c.htmlType, *c.html);
    SetMultipart(target, "multipart/related; type=\"text/html\"");
    auto html = std::make_unique<Mime::BodyPart>();
    SetTextContent(*html, c.htmlType, *c.html);
    target.GetBody().AddBodyPart(std::move(html));
    for (auto& part : c.inlineParts) target.GetBody().AddBodyPart(std::move(part));
    c.inlineParts.clear();
}

void FillCalendar(Mime::Entity& target, const CalendarPart& calendar) {
    SetTextContent(target, "text/calendar; charset=utf-8; method=" + calendar.method, calendar.text);
}

// One alternative straight into `target`, several as a multipart/alternative
// in the order plain, HTML, calendar (the last is the richest).
void FillText(Mime::Entity& target, TextContent& c) {
    if (c.Alternatives() == 0) return;
    if (c.Alternatives() == 1) {
        if (c.plain) SetTextContent(target, c.plainType, *c.plain);
        else if (c.html) FillHtml(target, c);
        else FillCalendar(target, *c.calendar);
        return;
    }
    SetMultipart(target, "multipart/alternative");
    auto add = [&](auto fill) {
        auto part = std::make_unique<Mime::BodyPart>();
        fill(*part);
        target.GetBody().AddBodyPart(std::move(part));
    };
    if (c.plain) add([&](Mime::Entity& e) { SetTextContent(e, c.plainType, *c.plain); });
    if (c.html) add([&](Mime::Entity& e) { FillHtml(e, c); });
    if (c.calendar) add([&](Mime::Entity& e) { FillCalendar(e, *c.calendar); });
}

void MakeInline(Mime::BodyPart& part) {
    Mime::DispositionType& disposition = part.GetHeaders().ContentDisposition();
    const std::string name = disposition.Filename();
    disposition.SetText("inline");
    if (!name.empty()) disposition.SetFilename(name);
}

// Bodies, pictures and attachments in their multipart structure: mixed
// around the text and the attachments, alternative around the texts,
// related around the HTML and the pictures it shows.
void AddContent(MapiMessage& message, Session& session, const MimeExtras& extras, Mime::Message& out) {
    const std::string charset = CharsetForCodePage(message.CodePage());
    MailBodies bodies = ChooseBodies(message);
    // A report kept without a body gets the text Outlook would show for it.
    if (!bodies.plain && !bodies.html) bodies.plain = ReportText(message);
    TextContent c;
    std::string plainCharset = charset;
    if (bodies.plain) c.plain = PlainBytes(*bodies.plain, message.CodePage(), plainCharset);
    c.plainType = "text/plain; charset=" + plainCharset + ";";
    c.html = bodies.html;
    c.htmlType = "text/html; charset=" + charset + ";";
    c.calendar = extras.calendar;

    // Attachments are read whenever the item has some: an item whose only
    // attachments are inline pictures does not carry the has-attachments flag.
    const bool attachments = message.HasAttachments() || HasAttachmentRows(message);
    std::vector<std::unique_ptr<Mime::BodyPart>> others;
    if (attachments) {
        const std::set<std::string> references = c.html ? CidReferences(*c.html) : std::set<std::string>();
        for (auto& part : AttachmentParts(message, session, charset)) {
            if (IsReferencedPart(*part, references)) {
                MakeInline(*part);
                c.inlineParts.push_back(std::move(part));
            } else {
                others.push_back(std::move(part));
            }
        }
    }
    if (others.empty() && (!attachments || !c.inlineParts.empty())) return FillText(out, c);
    SetMultipart(out, "multipart/mixed");
    auto container = std::make_unique<Mime::BodyPart>();
    FillText(*container, c);
    out.GetBody().AddBodyPart(std::move(container));
    for (auto& part : others) out.GetBody().AddBodyPart(std::move(part));
}

}  // namespace

std::unique_ptr<Mime::Mailbox> MakeMailbox(const std::string& displayName, const std::string& address) {
    std::string name = ControlsToSpaces(displayName, 20);
    size_t at = address.find('@');
    if (at == std::string::npos) return std::make_unique<Mime::Mailbox>(name, address, "");
    return std::make_unique<Mime::Mailbox>(name, address.substr(0, at), address.substr(at + 1));
}

std::string EncodeHeaderText(const std::string& text) {
    for (unsigned char c : text) {
        if ((c >= 1 && c <= 31) || c >= 0x80) return Mime::EncodedWord("utf-8", 'Q', text).Assemble();
    }
    return text;
}

void ToMimeMessage(MapiMessage& message, Session& session, Mime::Message& out) {
    ToMimeMessage(message, session, out, MimeExtras{});
}

void ToMimeMessage(MapiMessage& message, Session& session, Mime::Message& out, const MimeExtras& extras) {
    Mime::Headers& h = out.GetHeaders();
    h.FieldBody("MIME-Version").SetText("1.0");
    std::optional<Mime::Headers> stored;
    if (auto block = TransportHeaders(message)) {
        stored.emplace();
        stored->FromString(*block);
        stored->Parse();
    }
    const int64_t date = MailDateTime(message);
    if (stored) CarryOverHeaders(*stored, date < 0, h);
    // Every mail gets a Date: the client-submit time, else the best other
    // time the item has; the stored one is carried over only without any.
    if (date >= 0) h.FieldBody("Date").SetText(DateText(date));
    if (message.DeliveryTime() >= 0) h.FieldBody("X-Talvex-Received").SetText(message.DeliveryDateText());

    AddOriginators(message, session, h);
    AddRecipients(message, session, h);
    AddReplyTo(message, session, h);

    if (auto subject = message.Subject(); subject && !subject->empty()) h.Subject().SetText(EncodeHeaderText(*subject));
    if (auto importance = message.Long(kImportance)) {
        if (*importance == 0) h.FieldBody("X-Priority").SetText("5");
        if (*importance == 1) h.FieldBody("X-Priority").SetText("3");
        if (*importance == 2) h.FieldBody("X-Priority").SetText("1");
    }
    AddMessageId(message, stored ? &*stored : nullptr, h);
    if (message.IsUnsent()) h.FieldBody("X-Unsent").SetText("1");

    AddContent(message, session, extras, out);
    try {
        out.Assemble();
    } catch (...) {
        LogFailure("**Error** Exception in msg.assemble occurred");
    }
}

std::string ToMimeText(MapiMessage& message, Session& session) { return ToMimeText(message, session, MimeExtras{}); }

std::string ToMimeText(MapiMessage& message, Session& session, const MimeExtras& extras) {
    Mime::Message mime;
    ToMimeMessage(message, session, mime, extras);
    return mime.AsString();
}

namespace {

// The attachment properties a part is made from, read in one call.
struct AttachProps {
    enum Index {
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
        kTag,
        kCount
    };
    std::vector<PropValue> v;

    bool Has(Index i) const { return !v[i].IsError(); }
    const std::string& Text(Index i) const { return v[i].s; }
};

AttachProps ReadAttachProps(Attach& attachment) {
    AttachProps p;
    HRESULT hr = attachment.GetProps(
        {PR_ATTACH_METHOD, PR_ATTACH_CONTENT_ID_A, PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_LONG_FILENAME_W,
         PR_ATTACH_FILENAME_A, PR_ATTACH_MIME_TAG_A, PR_DISPLAY_NAME_A, PR_DISPLAY_NAME_W, PR_ATTACH_CONTENT_LOCATION_A,
         PR_ATTACH_DISPOSITION_A, PR_ATTACH_EXTENSION_A, PR_ATTACH_TAG},
        0, p.v);
    if (Failed(hr) || p.v.size() != AttachProps::kCount) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_CALL_FAILED);
    return p;
}

std::unique_ptr<Mime::BodyPart> EmbeddedMessagePart(Session& session, Attach& attachment, const AttachProps& p) {
    auto part = std::make_unique<Mime::BodyPart>();
    Mime::Headers& h = part->GetHeaders();
    std::shared_ptr<Unknown> obj;
    HRESULT hr = attachment.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, obj);
    auto embedded = std::dynamic_pointer_cast<Message>(obj);
    if (Failed(hr) || !embedded) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_INVALID_OBJECT);
    MapiMessage nested;
    nested.Initialize(embedded);
    auto mime = std::make_unique<Mime::Message>();
    ToMimeMessage(nested, session, *mime);
    // A charset parameter means nothing on a non-text part; readers that
    // honour it would misread the nested message.
    h.ContentType().SetText("message/rfc822");
    h.ContentDisposition().SetText("attachment");
    if (p.Has(AttachProps::kDisplayA)) h.ContentDisposition().SetFilename(p.Text(AttachProps::kDisplayA));
    part->GetBody().SetMessage(std::move(mime));
    return part;
}

struct AttachFileName {
    std::string text;
    bool narrow = false;  // from a property in the code page rather than the wide name
};

// The file name goes into the parameter as UTF-8; the MIME library
// writes non-ASCII names in the RFC 2231 form readers decode.
AttachFileName ChooseFileName(const AttachProps& p) {
    if (p.Has(AttachProps::kLongNameW)) return {p.Text(AttachProps::kLongNameW), false};
    for (AttachProps::Index i : {AttachProps::kLongNameA, AttachProps::kNameA, AttachProps::kDisplayA}) {
        if (p.Has(i)) return {p.Text(i), true};
    }
    return {};
}

// The attached file's bytes (none when it stores none); a value too large
// for one property read is read as a stream.
std::string ReadAttachData(Attach& attachment, const std::string& fileName) {
    PropValue data;
    HRESULT hr = GetOneProp(attachment, PR_ATTACH_DATA_BIN, data);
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
    return bytes;
}

// Takes the MacBinary header off a Mac file, or a byte-order mark off any
// other, which then names the charset of the part.
void StripPrefix(std::string& bytes, bool macBinary, std::string& charset) {
    if (macBinary) {
        bytes.erase(0, std::min<size_t>(128, bytes.size()));
        return;
    }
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
            charset = bom.name;
            return;
        }
    }
}

std::string AttachContentType(const AttachProps& p, const AttachFileName& fileName, const std::string& charset) {
    std::string type;
    if (p.Has(AttachProps::kMimeTag) &&
        strcasecmp(p.Text(AttachProps::kMimeTag).c_str(), "multipart/appledouble") != 0) {
        type = ControlsToSpaces(p.Text(AttachProps::kMimeTag));
    } else {
        // Parts named by their wide name get a type from the extension too,
        // rather than none (which readers would take for text/plain).
        std::string ext = p.Has(AttachProps::kExtension) ? p.Text(AttachProps::kExtension) : std::string();
        if (ext.empty() && !fileName.narrow) {
            if (size_t dot = fileName.text.rfind('.'); dot != std::string::npos) ext = fileName.text.substr(dot);
        }
        type = ContentTypeForExtension(ext).value_or("application/octet-stream");
    }
    // Only text has a charset; on a picture or a document the parameter is
    // noise at best and a wrong decoding at worst.
    if (strncasecmp(type.c_str(), "text/", 5) == 0) type += "; charset=" + charset + ";";
    return type;
}

}  // namespace

std::unique_ptr<Mime::BodyPart> AttachPartFromIAttach(Session& session, Attach& attachment, const std::string& charset,
                                                      uint32_t codePage) {
    const AttachProps p = ReadAttachProps(attachment);
    if (!p.Has(AttachProps::kMethod)) return nullptr;
    if (p.v[AttachProps::kMethod].i == ATTACH_EMBEDDED_MSG) return EmbeddedMessagePart(session, attachment, p);
    if (p.v[AttachProps::kMethod].i != ATTACH_BY_VALUE) return nullptr;

    auto part = std::make_unique<Mime::BodyPart>();
    Mime::Headers& h = part->GetHeaders();
    static const std::string kMacBinaryTag("\x2A\x86\x48\x86\xF7\x14\x03\x0B\x01", 9);
    const bool macBinary = p.Has(AttachProps::kTag) && p.Text(AttachProps::kTag) == kMacBinaryTag;
    if (p.Has(AttachProps::kContentId)) h.FieldBody("Content-ID").SetText("<" + p.Text(AttachProps::kContentId) + ">");
    if (p.Has(AttachProps::kLocation))
        h.FieldBody("Content-Location").SetText(ControlsToSpaces(p.Text(AttachProps::kLocation)));
    h.ContentDisposition().SetText(p.Has(AttachProps::kDisposition) ? p.Text(AttachProps::kDisposition)
                                                                    : std::string("attachment"));
    const AttachFileName fileName = ChooseFileName(p);
    if (!fileName.text.empty()) h.ContentDisposition().SetFilename(ControlsToSpaces(fileName.text));

    std::string bytes = ReadAttachData(attachment, fileName.text);
    std::string partCharset = charset;
    StripPrefix(bytes, macBinary, partCharset);
    Util::AddBodyToPart(&bytes, *part, false);
    h.ContentType().SetText(AttachContentType(p, fileName, partCharset));
    (void)codePage;
    return part;
}

}  // namespace Talvex::MAPI
