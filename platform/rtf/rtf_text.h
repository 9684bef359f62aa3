// Reading RTF documents: the native body kind and the plain text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Talvex::Platform::Rtf {

// The values of the MAPI native-body stream flags.
enum class NativeBody : uint32_t {
    Rtf = 1,
    Html = 2,       // \fromhtml: RTF that encapsulates HTML
    PlainText = 4,  // \fromtext: RTF that encapsulates plain text
};

// Which body the RTF was made from, judged by the \fromhtml / \fromtext
// control words of its header.
NativeBody DetectNativeBody(std::string_view rtf);

// The text of an RTF document as UTF-8, paragraphs ending in CR LF. Font
// tables, colour tables, style sheets, document information, pictures and
// every \* destination are skipped; \'hh bytes are read in the code page of
// the current font's charset, else of \ansicpg (Windows-1252 by default); \uN
// is honoured with \ucN skipping of its fallback. For a \fromtext document the
// RTF-only parts (\htmlrtf ... \htmlrtf0) are left out, which gives back the
// encapsulated text.
std::string RtfToText(std::string_view rtf);

}  // namespace Talvex::Platform::Rtf
