#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/field_body.h"

namespace Talvex::Mime {

class AddressList;
class Mailbox;
class MsgId;
class DateTime;
class MediaType;
class TransferEncodingType;
class DispositionType;

// The body class for a field name (case-insensitive): address lists for
// To/Cc/Bcc/From/Reply-To and their Resent- forms, Mailbox for Sender,
// Resent-Sender and Return-Path, MsgId, DateTime, Stamp (Received),
// MediaType, TransferEncodingType, DispositionType, else Text.
std::unique_ptr<FieldBody> NewFieldBody(std::string_view fieldName);

// One header line: a name and a body. A line of a parsed block that is not a
// field (no name before ":") is kept as a field with an empty name whose text
// is the line itself, so that nothing of a stored block is lost.
class Field : public Node {
public:
    explicit Field(std::string name);

    const std::string& Name() const { return name_; }
    bool IsGarbage() const { return name_.empty(); }
    Mime::FieldBody& Value() { return *body_; }
    const Mime::FieldBody& Value() const { return *body_; }

    // Text form: the field line(s) without the final CR LF, as stored when
    // parsed (folds kept) and "name: body" once assembled after a change.
    void Parse() override;
    void Assemble() override;
    std::unique_ptr<Node> Clone() const override;

private:
    std::string name_;
    std::unique_ptr<Mime::FieldBody> body_;
};

class Headers : public Node {
public:
    // The body of the first field of that name; the field is appended when
    // missing.
    Mime::FieldBody& FieldBody(std::string_view name);
    Field* FindField(std::string_view name) const;
    bool HasField(std::string_view name) const { return FindField(name) != nullptr; }
    // Appends a field even when one of that name exists; the text is folded
    // and parsed as by FieldBody::SetText.
    Field& AddField(std::string_view name, std::string_view text);
    // Removes every field of that name; returns how many there were.
    size_t RemoveField(std::string_view name);
    size_t FieldCount() const { return fields_.size(); }
    Field& FieldAt(size_t i) const { return *fields_[i]; }

    AddressList& To();
    AddressList& Cc();
    AddressList& Bcc();
    AddressList& From();
    AddressList& ReplyTo();
    Mailbox& Sender();
    DateTime& Date();
    MsgId& MessageId();
    Mime::Text& Subject();
    MediaType& ContentType();
    TransferEncodingType& ContentTransferEncoding();
    DispositionType& ContentDisposition();

    // Lines are unfolded: a line beginning with a space or tab continues the
    // previous one. Text form: every line with its CR LF, no empty line.
    void Parse() override;
    void Assemble() override;
    std::unique_ptr<Node> Clone() const override;
    // Replaces this block's fields and text with copies of other's.
    void CopyFrom(const Headers& other);

private:
    Field& Append(std::unique_ptr<Field> field);
    std::vector<std::unique_ptr<Field>> fields_;
};

}  // namespace Talvex::Mime
