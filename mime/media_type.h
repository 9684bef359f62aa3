#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "mime/field_body.h"

namespace Talvex::Mime {

struct Parameter {
    std::string name;
    std::string value;
};

// A token followed by "; name=value" parameters. Values are quoted when they
// hold anything but token characters. RFC 2231 forms (name*=charset''..,
// name*0*=..) are decoded into plain UTF-8 values when parsed.
class ParameterizedBody : public FieldBody {
public:
    const std::vector<Parameter>& Parameters() const { return params_; }
    // Empty when absent.
    std::string GetParameter(std::string_view name) const;
    bool HasParameter(std::string_view name) const;
    // Replaces the value of an existing parameter, else appends one.
    void SetParameter(std::string_view name, std::string value);
    void RemoveParameter(std::string_view name);

protected:
    // Reads parameters from text[i]; false when they do not fit the grammar.
    bool ParseParameters(std::string_view text, size_t i);
    std::string GenerateParameters() const;
    std::vector<Parameter> params_;
};

class MediaType : public ParameterizedBody {
public:
    const std::string& Type() const { return type_; }
    const std::string& Subtype() const { return subtype_; }
    void SetType(std::string type);
    void SetSubtype(std::string subtype);
    bool IsMultipart() const;
    bool IsMessageRfc822() const;

    std::string Boundary() const { return GetParameter("boundary"); }
    void SetBoundary(std::string boundary) { SetParameter("boundary", std::move(boundary)); }
    // "------------Boundary-", two level digits, "=_", four characters of the
    // time in seconds and sixteen pseudo-random ones; set as the boundary
    // parameter and returned.
    std::string CreateBoundary(unsigned level);

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

protected:
    std::string Generate() const override;

private:
    std::string type_;
    std::string subtype_;
};

// The boundary text for a level, time (seconds) and counter value; exposed
// so the exact construction can be checked.
std::string MakeBoundary(unsigned level, uint64_t seconds, uint32_t counter);

class DispositionType : public ParameterizedBody {
public:
    const std::string& Disposition() const { return disposition_; }
    void SetDisposition(std::string disposition);
    bool IsAttachment() const;
    std::string Filename() const { return GetParameter("filename"); }
    void SetFilename(std::string filename) { SetParameter("filename", std::move(filename)); }

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

protected:
    std::string Generate() const override;

private:
    std::string disposition_;
};

enum class TransferEncoding { kUnknown, k7bit, k8bit, kBinary, kQuotedPrintable, kBase64 };

// Compared case-insensitively, written as given.
class TransferEncodingType : public FieldBody {
public:
    TransferEncoding Encoding() const { return encoding_; }
    // Writes the canonical name ("7bit", "quoted-printable", "base64", ...).
    void SetEncoding(TransferEncoding encoding);

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

protected:
    std::string Generate() const override;

private:
    TransferEncoding encoding_ = TransferEncoding::kUnknown;
    std::string name_;
};

}  // namespace Talvex::Mime
