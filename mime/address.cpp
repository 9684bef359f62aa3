/*
 * Parses and produces the text of address field bodies: single mailboxes, named groups of
 * mailboxes, and comma-separated lists of both. Each Parse unfolds the field text and resets the
 * fields; on any failure it leaves them empty with parsed_ false, and it resets modified_
 * afterwards. Mailbox::ReadFrom does the reading shared by all three. It reads one mailbox or,
 * when the phrase is followed by ":", stops there and hands back the group name so that Group and
 * AddressList can read the members. Generate assembles each child before taking its text, and
 * Clone copies the tree deeply and reparents the copies.
 */
#include "mime/address.h"

#include "mime/encoded_word.h"
#include "mime/internal/charset.h"
#include "mime/internal/lex.h"

namespace Talvex::Mime {
namespace {

// Atoms separated by single spaces may stand unquoted in a phrase.
bool IsPlainPhrase(std::string_view s) {
    // Empty text and text with a leading or trailing space need quotes to keep their form.
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    for (size_t k = 0; k < s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        // A space passes only after a non-space, and k is above 0 here because the first character
        // is not a space. In "John  Smith" the second space fails this test and then fails the
        // control-character test below.
        if (c == ' ' && s[k - 1] != ' ') continue;
        if (c <= 0x20 || c >= 0x7F || std::string_view(Lex::kAddressSpecials).find(s[k]) != std::string_view::npos)
            return false;
    }
    // Leave text that a reader would take for an encoded word in quotes.
    return s.find("=?") == std::string_view::npos;
}

std::string PhraseText(const std::string& name, const std::string& charset) {
    // A non-ASCII name becomes a 'B' encoded word in the given charset. An ASCII name stays bare
    // when plain and is quoted otherwise, so a name holding a tab is quoted.
    if (!IsAscii(name)) return EncodedWord(charset, 'B', name).Assemble();
    return IsPlainPhrase(name) ? name : Lex::Quote(name);
}

void AppendWord(std::string& phrase, std::string_view word) {
    // No space is put after a dot, so "J. Smith" is read back as the phrase "J.Smith".
    if (!phrase.empty() && phrase.back() != '.') phrase.push_back(' ');
    phrase += word;
}

// A domain: dot-separated atoms or a [domain literal].
std::string ReadDomain(std::string_view s, size_t& i, std::string* comment = nullptr) {
    std::string domain;
    for (;;) {
        // Whitespace and comments between tokens are dropped, so "example . com" gives
        // "example.com"; when comment is given, the comments are collected there.
        Lex::SkipCfws(s, i, comment);
        if (i >= s.size()) break;
        if (s[i] == '[') {
            // A domain literal keeps its brackets, and one with no "]" runs to the end of the
            // text.
            const size_t end = s.find(']', i);
            const size_t stop = end == std::string_view::npos ? s.size() : end + 1;
            domain.append(s.substr(i, stop - i));
            i = stop;
        } else if (s[i] == '.') {
            domain.push_back('.');
            ++i;
        } else {
            const std::string_view atom = Lex::ReadAtom(s, i, Lex::kAddressSpecials);
            // A character that ReadAtom will not take ends the domain, with i left on that
            // character.
            if (atom.empty()) break;
            domain.append(atom);
        }
    }
    return domain;
}

// Local part tokens up to "@", ">" or a separator.
std::string ReadLocal(std::string_view s, size_t& i) {
    std::string local;
    for (;;) {
        Lex::SkipCfws(s, i);
        if (i >= s.size()) break;
        if (s[i] == '"') {
            local += Lex::ReadQuoted(s, i);
        } else if (s[i] == '.') {
            local.push_back('.');
            ++i;
        } else {
            const std::string_view atom = Lex::ReadAtom(s, i, Lex::kAddressSpecials);
            if (atom.empty()) break;
            local.append(atom);
        }
    }
    return local;
}

}  // namespace

Mailbox::Mailbox(std::string fullName, std::string localPart, std::string domain, std::string charset)
    : fullName_(std::move(fullName)),
      charset_(std::move(charset)),
      localPart_(std::move(localPart)),
      domain_(std::move(domain)) {}

void Mailbox::SetFullName(std::string name, std::string charset) {
    fullName_ = std::move(name);
    charset_ = std::move(charset);
    MarkModified();
}

void Mailbox::SetLocalPart(std::string localPart) {
    localPart_ = std::move(localPart);
    MarkModified();
}

void Mailbox::SetDomain(std::string domain) {
    domain_ = std::move(domain);
    MarkModified();
}

void Mailbox::Set(std::string fullName, std::string localPart, std::string domain, std::string charset) {
    fullName_ = std::move(fullName);
    localPart_ = std::move(localPart);
    domain_ = std::move(domain);
    charset_ = std::move(charset);
    MarkModified();
}

std::string Mailbox::AddrSpec() const {
    const char* localSpecials = "()<>[]:;@\\,\"";
    // The local part is quoted when it holds any of localSpecials. An empty local part with a
    // domain gives "@domain", and both empty give an empty string.
    std::string addr = localPart_.empty() ? std::string() : Lex::QuoteIfNeeded(localPart_, localSpecials);
    if (!domain_.empty()) addr += "@" + domain_;
    return addr;
}

std::string Mailbox::Generate() const {
    // A full name forces angle brackets; without one alwaysAngle_ decides, so an empty Return-Path
    // address is written as "<>".
    if (!fullName_.empty()) return PhraseText(fullName_, charset_) + " <" + AddrSpec() + ">";
    if (alwaysAngle_) return "<" + AddrSpec() + ">";
    return AddrSpec();
}

bool Mailbox::ReadFrom(std::string_view s, size_t& i, std::string* groupName) {
    // phrase and addr are built from the same tokens, because only a following "<" or "@" shows
    // whether those tokens were a display name or a local part.
    std::string phrase;  // display words
    std::string addr;    // the same tokens read as a local part
    std::string comment;
    // Counts atoms and quoted strings; dots are not counted.
    size_t words = 0;
    for (;;) {
        Lex::SkipCfws(s, i, &comment);
        if (i >= s.size() || s[i] == ',' || s[i] == ';') break;
        const char c = s[i];
        if (c == '<') {
            ++i;
            Lex::SkipCfws(s, i);
            // Only the route up to its ":" is skipped, and its domains are not kept.
            if (i < s.size() && s[i] == '@') {  // obsolete source route "@a,@b:"
                const size_t colon = s.find(':', i);
                if (colon != std::string_view::npos) i = colon + 1;
            }
            localPart_ = ReadLocal(s, i);
            domain_.clear();
            if (i < s.size() && s[i] == '@') domain_ = ReadDomain(s, ++i);
            Lex::SkipCfws(s, i);
            // After the address only ">" or the end of the text may follow, so a missing ">" at
            // the very end is accepted.
            if (i < s.size() && s[i] != '>') return false;
            if (i < s.size()) ++i;
            Lex::SkipCfws(s, i);
            // Comments gathered around the phrase are not used when angle brackets supply the
            // address.
            fullName_ = EncodedWord::DecodeText(phrase);
            charset_ = "UTF-8";
            return true;
        }
        // A phrase before ":" starts a group, so false is returned with i on the ":" and the
        // caller can read the members.
        if (c == ':') {
            if (groupName != nullptr) *groupName = EncodedWord::DecodeText(phrase);
            return false;
        }
        if (c == '@') {
            // An "@" with no local part before it is not a mailbox.
            if (words == 0) return false;
            localPart_ = addr;
            comment.clear();
            domain_ = ReadDomain(s, ++i, &comment);
            fullName_ = EncodedWord::DecodeText(Lex::Trim(comment));
            charset_ = "UTF-8";
            return true;
        }
        if (c == '"') {
            const std::string word = Lex::ReadQuoted(s, i);
            AppendWord(phrase, word);
            addr += word;
        } else if (c == '.') {
            phrase.push_back('.');
            addr.push_back('.');
            ++i;
            continue;
        } else {
            const std::string_view atom = Lex::ReadAtom(s, i, Lex::kAddressSpecials);
            if (atom.empty()) return false;
            AppendWord(phrase, atom);
            addr += atom;
        }
        ++words;
    }
    // A lone word is a local part without a domain.
    if (words != 1) return false;
    localPart_ = addr;
    domain_.clear();
    fullName_ = EncodedWord::DecodeText(Lex::Trim(comment));
    charset_ = "UTF-8";
    return true;
}

void Mailbox::Parse() {
    const std::string text = Unfolded();
    fullName_.clear();
    localPart_.clear();
    domain_.clear();
    size_t i = 0;
    Lex::SkipCfws(text, i);
    // Empty text is a valid empty mailbox; otherwise one mailbox must consume the whole text, so a
    // trailing "," makes parsing fail.
    parsed_ = i >= text.size() || (ReadFrom(text, i) && i >= text.size());
    if (!parsed_) {
        fullName_.clear();
        localPart_.clear();
        domain_.clear();
    }
    modified_ = false;
}

std::unique_ptr<Node> Mailbox::Clone() const {
    // alwaysAngle_ is not a constructor argument, so it is copied separately.
    auto copy = std::make_unique<Mailbox>(fullName_, localPart_, domain_, charset_);
    copy->alwaysAngle_ = alwaysAngle_;
    CopyStateTo(*copy);
    return copy;
}

void Group::SetName(std::string name) {
    name_ = std::move(name);
    MarkModified();
}

void Group::AddMailbox(std::unique_ptr<Mailbox> mailbox) {
    mailbox->SetParent(this);
    mailboxes_.push_back(std::move(mailbox));
    MarkModified();
}

bool Group::ReadMembers(std::string_view s, size_t& i) {
    ++i;  // ":"
    for (;;) {
        Lex::SkipCfws(s, i);
        if (i >= s.size()) return true;  // a missing ";" is forgiven
        if (s[i] == ';') {
            ++i;
            return true;
        }
        // Empty members, as in "team: a@x,,b@y;", are skipped.
        if (s[i] == ',') {
            ++i;
            continue;
        }
        auto box = std::make_unique<Mailbox>();
        // A failing member aborts the group; the members read so far stay in place, and the
        // callers discard them.
        if (!box->ReadFrom(s, i)) return false;
        box->SetParent(this);
        mailboxes_.push_back(std::move(box));
    }
}

std::string Group::Generate() const {
    // Group names are always written with UTF-8 as their charset, and an empty group comes out as
    // "name:;".
    std::string out = PhraseText(name_, "UTF-8") + ":";
    for (size_t k = 0; k < mailboxes_.size(); ++k) {
        out += k == 0 ? " " : ", ";
        // Members may be unassembled, so each one is assembled before its text is read.
        mailboxes_[k]->Assemble();
        out += mailboxes_[k]->AsString();
    }
    return out + ";";
}

void Group::Parse() {
    const std::string text = Unfolded();
    mailboxes_.clear();
    name_.clear();
    size_t i = 0;
    Mailbox probe;
    // The name is found by letting a probe mailbox fail at the ":", so text that reads as a whole
    // mailbox is not a group. Anything after the ";" other than whitespace or comments fails the
    // check below.
    parsed_ = !probe.ReadFrom(text, i, &name_) && i < text.size() && text[i] == ':' && ReadMembers(text, i);
    Lex::SkipCfws(text, i);
    if (!parsed_ || i < text.size()) {
        parsed_ = false;
        mailboxes_.clear();
        name_.clear();
    }
    modified_ = false;
}

std::unique_ptr<Node> Group::Clone() const {
    auto copy = std::make_unique<Group>();
    copy->name_ = name_;
    for (const auto& m : mailboxes_) {
        // Mailbox::Clone creates a Mailbox, which this downcast relies on, and each copy is
        // reparented to the new group.
        copy->mailboxes_.push_back(std::unique_ptr<Mailbox>(static_cast<Mailbox*>(m->Clone().release())));
        copy->mailboxes_.back()->SetParent(copy.get());
    }
    CopyStateTo(*copy);
    return copy;
}

void AddressList::AddAddress(std::unique_ptr<Address> address) {
    address->SetParent(this);
    addresses_.push_back(std::move(address));
    MarkModified();
}

Mailbox& AddressList::AddMailbox(std::unique_ptr<Mailbox> mailbox) {
    // The reference is taken before ownership moves into addresses_, where the object stays.
    Mailbox& ref = *mailbox;
    AddAddress(std::move(mailbox));
    return ref;
}

Mailbox& AddressList::AddMailbox(std::string fullName, std::string localPart, std::string domain) {
    return AddMailbox(std::make_unique<Mailbox>(std::move(fullName), std::move(localPart), std::move(domain)));
}

void AddressList::Clear() {
    addresses_.clear();
    MarkModified();
}

std::string AddressList::Generate() const {
    std::string out;
    for (const auto& a : addresses_) {
        if (!out.empty()) out += ", ";
        // Children may be unassembled; their structure is what counts here.
        a->Assemble();
        out += a->AsString();
    }
    return out;
}

void AddressList::Parse() {
    const std::string text = Unfolded();
    addresses_.clear();
    parsed_ = true;
    size_t i = 0;
    for (;;) {
        Lex::SkipCfws(text, i);
        if (i >= text.size()) break;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        auto box = std::make_unique<Mailbox>();
        std::string groupName;
        // Each entry is tried as a mailbox first; a failure at ":" carries the group name into the
        // group read below.
        if (box->ReadFrom(text, i, &groupName)) {
            box->SetParent(this);
            addresses_.push_back(std::move(box));
            continue;
        }
        auto group = std::make_unique<Group>();
        if (i < text.size() && text[i] == ':' && group->ReadMembers(text, i)) {
            group->SetName(std::move(groupName));
            group->SetParent(this);
            addresses_.push_back(std::move(group));
            continue;
        }
        // One unreadable entry empties the whole list rather than keeping the entries read before
        // it.
        parsed_ = false;
        addresses_.clear();
        break;
    }
    modified_ = false;
}

std::unique_ptr<Node> AddressList::Clone() const {
    auto copy = std::make_unique<AddressList>();
    for (const auto& a : addresses_) {
        copy->addresses_.push_back(std::unique_ptr<Address>(static_cast<Address*>(a->Clone().release())));
        copy->addresses_.back()->SetParent(copy.get());
    }
    CopyStateTo(*copy);
    return copy;
}

}  // namespace Talvex::Mime
