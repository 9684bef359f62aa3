// The text of a request's element, without the SOAP envelope around it.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "rpc/request.h"

namespace Talvex::Testing {

inline std::string ElementXml(const Rpc::Request& request) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, request.Document().Raw(), request.Element(), 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return text;
}

}  // namespace Talvex::Testing
