#pragma once
#include <string>

#include "mime/field_body.h"

namespace Talvex::Mime {

// "<" local part "@" domain ">".
class MsgId : public FieldBody {
public:
    const std::string& LocalPart() const { return localPart_; }
    void SetLocalPart(std::string localPart);
    const std::string& Domain() const { return domain_; }
    void SetDomain(std::string domain);
    // A new unique identifier on this host ("unknown.host" when the host
    // name cannot be found).
    void CreateDefault();

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

protected:
    std::string Generate() const override;

private:
    std::string localPart_;
    std::string domain_;
};

}  // namespace Talvex::Mime
