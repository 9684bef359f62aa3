/*
 * Builds repeatable benchmark stores. One SplitMix64 generator, seeded from the options, drives
 * every choice, so the same seed and profile give the same folders and items. Generate draws a
 * number below 100 for each item to pick its kind and folder, and each item builder then takes
 * further draws in a fixed order. Moving or adding any draw therefore changes every later item. In
 * the Contacts profile, Generate also keeps the node ids of the cards it adds, so distribution
 * lists can point back at earlier cards.
 */
#include "tools/pstgen/generate.h"

#include "platform/mapi/entry_ids.h"
#include "tools/pstgen/item_kinds.h"

namespace Talvex::PstGen {

using namespace Talvex::Platform::Mapi;

namespace {

// SplitMix64: small, and the same sequence on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // Each call advances the state by a fixed odd constant and scrambles a copy of it, so the
        // sequence depends only on the seed.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Below(0) returns 0 without advancing the state, so it does not shift later draws.
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
    // Chance works in per mille: Chance(80) is true when a draw below 1000 is under 80, about one
    // time in twelve.
    bool Chance(uint64_t perMille) { return Below(1000) < perMille; }

private:
    uint64_t state_;
};

const char* const kWords[] = {"meeting", "budget", "report",   "Grüße",   "project", "invoice", "schedule", "review",
                              "déjà",    "update", "customer", "release", "Ölpreis", "travel",  "contract", "draft"};
const char* const kNames[] = {"Anna Berg", "Jörg Müller", "Chloé Martin", "David Kim", "Eva Nowak", "Frank Ode"};

std::string Words(Random& r, size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
        // Words are joined by a space, or about 8% of the time by ".\n". The loop stops once the
        // size is reached, so the text can run past bytes by up to one word plus its separator.
        if (!s.empty()) s += r.Chance(80) ? ".\n" : " ";
        s += kWords[r.Below(std::size(kWords))];
    }
    return s;
}

std::string Bytes(Random& r, size_t size) {
    std::string s(size, '\0');
    // Each 64-bit draw fills eight bytes, low byte first. A short tail uses only the low bytes of
    // its draw, so size 10 takes two draws, using 8 bytes and then 2.
    for (size_t i = 0; i < size; i += 8) {
        uint64_t v = r.Next();
        for (size_t k = 0; k < 8 && i + k < size; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

std::string Email(const std::string& name) {
    std::string e;
    for (char c : name) {
        if (c == ' ') e += '.';
        else if (static_cast<unsigned char>(c) < 0x80)
            e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return e + "@example.org";
}

MessageData Mail(Random& r, uint32_t n, const GenerateOptions& o) {
    MessageData m;
    std::string from = kNames[r.Below(std::size(kNames))];
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Note"));
    SetProp(m.props, Text(PR_SUBJECT_W, "Message " + std::to_string(n) + ": " + Words(r, 20 + r.Below(40))));
    SetProp(m.props, Text(PR_SENDER_NAME_W, from));
    SetProp(m.props, Text(PR_SENDER_EMAIL_ADDRESS_W, Email(from)));
    SetProp(m.props, Text(PR_SENT_REPRESENTING_NAME_W, from));
    // Times step 6,000,000,000 ticks (10 minutes) per item number from a fixed base. Delivery
    // follows submission by 50,000,000 ticks (5 seconds).
    int64_t time = 133500000000000000LL + static_cast<int64_t>(n) * 6000000000LL;
    SetProp(m.props, Int(PR_CLIENT_SUBMIT_TIME, time));
    SetProp(m.props, Int(PR_MESSAGE_DELIVERY_TIME, time + 50000000));
    // About 70% of mails are marked read.
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, r.Chance(700) ? 1 : 0));
    // Bodies are at least 500 bytes. One draw in ten uses a 30,000-byte range instead of 6,000.
    std::string body = Words(r, 500 + r.Below(r.Chance(100) ? 30000 : 6000));
    SetProp(m.props, Text(PR_BODY_W, body));
    if (o.profile == SizeProfile::Mixed && r.Chance(400))
        SetProp(m.props, Binary(PR_HTML, "<html><body><p>" + body + "</p></body></html>"));
    // One to three recipients: the first is To (type 1), the rest Cc (type 2).
    for (uint64_t k = 0, count = 1 + r.Below(3); k < count; ++k) {
        std::string to = kNames[r.Below(std::size(kNames))];
        PropMap rcpt;
        SetProp(rcpt, Text(PR_DISPLAY_NAME_W, to));
        SetProp(rcpt, Text(PR_EMAIL_ADDRESS_W, Email(to)));
        SetProp(rcpt, Text(PR_ADDRTYPE_W, "SMTP"));
        SetProp(rcpt, Int(PR_RECIPIENT_TYPE, k == 0 ? 1 : 2));
        m.recipients.push_back(rcpt);
    }
    if (r.Chance(100)) {
        size_t size = 1000 + r.Below(200000);
        // In the Mixed profile, 2% of attachments grow to 1,000,000 bytes plus up to 24 MiB.
        if (o.profile == SizeProfile::Mixed && r.Chance(20)) size = 1000000 + r.Below(24 * 1024 * 1024);
        AttachmentData a;
        std::string name = "file" + std::to_string(n) + ".bin";
        SetProp(a.props, Int(PR_ATTACH_METHOD, 1));
        SetProp(a.props, Text(PR_ATTACH_LONG_FILENAME_W, name));
        SetProp(a.props, Text(PR_ATTACH_FILENAME_W, name));
        SetProp(a.props, Binary(PR_ATTACH_DATA_BIN, Bytes(r, size)));
        m.attachments.push_back(std::move(a));
    }
    return m;
}

MessageData Contact(Random& r, uint32_t n) {
    MessageData m;
    std::string name = std::string(kNames[r.Below(std::size(kNames))]) + " " + std::to_string(n);
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Contact"));
    SetProp(m.props, Text(PR_SUBJECT_W, name));
    SetProp(m.props, Text(PR_DISPLAY_NAME_W, name));
    SetProp(m.props, Text(0x3A08001F, "+49 30 " + std::to_string(1000000 + r.Below(8999999))));  // business phone
    SetProp(m.props, Text(0x3A16001F, "Example GmbH"));                                          // company
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, 1));
    return m;
}

const char* const kStreets[] = {"Hauptstraße 5", "1 Main Street", "Rue de la Paix 12", "Calle Mayor 3"};
const char* const kCities[] = {"Berlin", "Springfield", "Paris", "Madrid", "東京", "Москва"};

// A card as Outlook fills it: names, three addresses, phones, three e-mail
// addresses, birthday, user fields and notes.
MessageData FullContact(MemoryStore& store, Random& r, uint32_t n) {
    MessageData m;
    // The given name is the first four bytes of a sample name. "Jörg Müller" gives "Jör", because
    // ö takes two bytes, and "Chloé Martin" gives "Chlo".
    const std::string given = std::string(kNames[r.Below(std::size(kNames))]).substr(0, 4);
    const std::string surname = "Person" + std::to_string(n);
    const std::string display = given + " " + surname;
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Contact"));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, 1));
    // A braced list evaluates its elements in order, so the random draws inside it always happen
    // in this sequence.
    const std::pair<const char*, std::string> fields[] = {
        {"displayName", display},
        {"givenName", given},
        {"surname", surname},
        {"middleName", "M."},
        {"company", "Example GmbH"},
        {"jobTitle", "Engineer"},
        {"businessPhone", "+49 30 " + std::to_string(1000000 + r.Below(8999999))},
        {"homePhone", "+49 40 " + std::to_string(1000000 + r.Below(8999999))},
        {"mobilePhone", "+49 170 " + std::to_string(1000000 + r.Below(8999999))},
        {"businessFax", "+49 30 1234567"},
        {"homeStreet", kStreets[r.Below(std::size(kStreets))]},
        {"homeCity", kCities[r.Below(std::size(kCities))]},
        {"homePostalCode", std::to_string(10000 + r.Below(89999))},
        {"homeCountry", "Germany"},
        {"workStreet", kStreets[r.Below(std::size(kStreets))]},
        {"workCity", kCities[r.Below(std::size(kCities))]},
        {"workPostalCode", std::to_string(10000 + r.Below(89999))},
        {"workCountry", "Germany"},
        {"otherCity", kCities[r.Below(std::size(kCities))]},
        {"homePage", "https://example.org/" + surname},
        {"imAddress", Email(display)},
        {"userField1", Words(r, 12)},
        {"fileAs", surname + ", " + given},
    };
    for (const auto& [field, value] : fields) SetContactField(store, m, field, value);
    SetFileUnderId(store, m, 0x8017);  // "Last, First"
    SetContactField(store, m, "email", Email(display));
    SetContactField(store, m, "email2", Email(surname + " private"));
    SetContactField(store, m, "email3", Email(surname + " other"));
    // A fixed base plus a whole number of days (864,000,000,000 ticks each), up to 19,999 days.
    SetProp(m.props, Int(PR_BIRTHDAY, 119000000000000000LL + static_cast<int64_t>(r.Below(20000)) * 864000000000LL));
    SetProp(m.props, Text(PR_BODY_W, Words(r, 100 + r.Below(400))));
    if (r.Chance(100)) SetContactPicture(store, m, Bytes(r, 2000 + r.Below(6000)));
    return m;
}

// A list of up to eight earlier contacts of the folder, by their entry IDs
// and their one-off entries.
MessageData ListOf(MemoryStore& store, Random& r, uint32_t n, const std::vector<Nid>& contacts) {
    MessageData m;
    std::vector<ListMember> members;
    // Two to eight members are drawn with replacement, so one card can appear more than once. With
    // no cards, the loop adds nothing.
    for (uint64_t k = 0, count = 2 + r.Below(7); k < count && !contacts.empty(); ++k) {
        const Nid nid = contacts[r.Below(contacts.size())];
        // FullContact always sets PR_DISPLAY_NAME_W through SetContactField, so the lookup finds
        // it for every card.
        const PropMap& props = store.Messages().at(nid)->props;
        ListMember member;
        member.address.name = props.at(PROP_ID(PR_DISPLAY_NAME_W)).s;
        member.address.email = Email(member.address.name);
        // The member points back at its card by a PST entry ID built from the store's record key
        // and the card's node id.
        member.contactEntryId = MakePstEntryId(store.RecordKey(), nid);
        members.push_back(member);
    }
    MakeDistributionList(store, m, "List " + std::to_string(n), members);
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, 1));
    return m;
}

MessageData Task(Random& r, uint32_t n) {
    MessageData m;
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Task"));
    SetProp(m.props, Text(PR_SUBJECT_W, "Task " + std::to_string(n) + ": " + Words(r, 30)));
    SetProp(m.props, Text(PR_BODY_W, Words(r, 200)));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, 1));
    return m;
}

}  // namespace

std::string PseudoRandomBytes(uint64_t size, uint64_t seed) {
    Random r(seed);
    return Bytes(r, size);
}

MemoryStore Generate(const GenerateOptions& o) {
    Random r(o.seed);
    MemoryStore store("Generated " + std::to_string(o.seed));
    // AddStandardFolders returns the Inbox; the other folders are then looked up by name.
    Nid inbox = store.AddStandardFolders();
    Nid sent = store.FolderNamed("Sent Items");
    Nid contacts = store.FolderNamed("Contacts");
    Nid tasks = store.FolderNamed("Tasks");
    Nid archive = store.AddFolder(store.IpmSubtree(), "Archive", "IPF.Note");
    // Folders hold at most 50,000 items, as large real mailboxes do.
    std::vector<Nid> archives;
    std::vector<size_t> archiveCounts;
    size_t inboxCount = 0;
    std::vector<Nid> cards;
    for (uint32_t n = 0; n < o.messages; ++n) {
        // Split of the draw: in Mixed, 0–9 gives a contact and 10–14 a task. In every non-Contacts
        // profile, values below 30 go to Sent Items, below 70 to the Inbox until it holds 50,000,
        // and the rest to the archive.
        uint64_t pick = r.Below(100);
        if (o.profile == SizeProfile::Contacts) {
            // Once a card exists, 5% of items become lists. Every other item is a full card, and
            // its node id is kept for later lists.
            if (pick < 5 && !cards.empty()) store.AddMessage(contacts, ListOf(store, r, n, cards));
            else cards.push_back(store.AddMessage(contacts, FullContact(store, r, n)));
            continue;
        }
        if (o.profile == SizeProfile::Mixed && pick < 10) {
            store.AddMessage(contacts, Contact(r, n));
        } else if (o.profile == SizeProfile::Mixed && pick < 15) {
            store.AddMessage(tasks, Task(r, n));
        } else if (pick < 30) {
            store.AddMessage(sent, Mail(r, n, o));
        } else if (pick < 70 && inboxCount < 50000) {
            store.AddMessage(inbox, Mail(r, n, o));
            ++inboxCount;
        } else {
            // Opens a new subfolder named 2020, 2021 and so on whenever the current one reaches
            // 50,000 items.
            if (archives.empty() || archiveCounts.back() >= 50000) {
                archives.push_back(store.AddFolder(archive, std::to_string(2020 + archives.size()), "IPF.Note"));
                archiveCounts.push_back(0);
            }
            store.AddMessage(archives.back(), Mail(r, n, o));
            ++archiveCounts.back();
        }
    }
    return store;
}

}  // namespace Talvex::PstGen
