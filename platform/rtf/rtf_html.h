// Recovering the HTML that a \fromhtml RTF document carries. Outlook stores an
// HTML mail as RTF that wraps every tag in {\*\htmltagN ...} groups and marks
// its own formatting \htmlrtf ... \htmlrtf0; reading the wrapped tags back
// gives the original HTML, which the text reader (rtf_text.h) would lose.
#pragma once

#include <string>

namespace Talvex::Platform::Rtf {

// Rewrites a \fromhtml RTF text into the HTML it carries; false (and `rtf`
// unchanged) for RTF that does not encapsulate HTML. Characters the RTF
// gives as \uN become HTML character references.
bool DeEncapsulateHtml(std::string& rtf);

}  // namespace Talvex::Platform::Rtf
