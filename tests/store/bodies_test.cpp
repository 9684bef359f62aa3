// Body helpers: HTML recovered from encapsulating RTF, the transfer
// encoding of a part, line ends, charset names, HTML to text, content types.
#include <gtest/gtest.h>

#include "mime/mimepp.h"
#include "store/bodies.h"
#include "store/content_types.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI {
namespace {

// The header of a \fromhtml document up to and including an empty first
// HTML tag group, so that each example is read as body text.
const std::string kHeader = "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag1 }";

// Each example is appended to kHeader and converted in place. The htmltag4 group is dropped in
// favor of the mhtmltag4 group with the same number. \htmlrtf spans are skipped, \'XX becomes its
// single byte and \par becomes CRLF. \pntext groups and \li and \fi with their numbers vanish.
TEST(DeEncapsulateHtml, Examples) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\\*\\htmltag84 <p>}Hello\\par", "<p>Hello\r\n"},
        {"{\\*\\mhtmltag4 <img src=cid:x>}{\\*\\htmltag4 <img src=a.gif>}", "<img src=cid:x>"},
        {"\\htmlrtf {\\b bold}\\htmlrtf0 x", "x"},
        {"caf\\'e9", "caf\xE9"},
        {"d\\'e9cembre",
         "d\xE9"
         "cembre"},
        {"a\\tab b", "a  b"},
        {"\\{literal\\}", "{literal}"},
        {"{\\pntext skipped}kept", "kept"},
        {"\\li720 \\fi-360 text", "text"},
        {"\\htmlrtf never closed", ""},
        // Blanks after an escaped byte or a group delimiter are text; only
        // control words end at their blanks.
        {"caf\\'e9 au lait", "caf\xE9 au lait"},
        {"{\\*\\htmltag84 <b>} text", "<b> text"},
    };
    for (const auto& [in, want] : cases) {
        std::string rtf = kHeader + in;
        // The call must return true for each example, since each one starts with the \fromhtml
        // header.
        ASSERT_TRUE(DeEncapsulateHtml(rtf)) << in;
        EXPECT_EQ(rtf, want) << in;
    }
}

// Characters beyond the RTF code page come as \uN with stand-in
// characters (\ucN of them, one by default); the HTML gets a character
// reference, valid whatever its charset, and no stand-in.
TEST(DeEncapsulateHtml, UnicodeCharactersBecomeCharacterReferences) {
    const std::pair<std::string, std::string> cases[] = {
        {"Gr\\u252?\\u223?e", "Gr&#252;&#223;e"},
        {"\\u1055 x\\u1088\\'3f!", "&#1055;&#1088;!"},
        {"\\uc2 \\u8364\\'80\\'80 euro", "&#8364; euro"},
        {"\\uc0\\u8364 euro", "&#8364;euro"},
        {"\\u-10179?\\u-8704?!", "&#128512;!"},  // a surrogate pair is one character
        {"\\u-10179?x", "&#65533;x"},
        {"{\\*\\htmltag84 <a title=\"\\u1055?\">}", "<a title=\"&#1055;\">"},
        {"\\htmlrtf \\u1055?\\htmlrtf0 x", "x"},
        {"\\ul kept", "\\ul kept"},  // other control words stay text
    };
    for (const auto& [in, want] : cases) {
        std::string rtf = kHeader + in;
        ASSERT_TRUE(DeEncapsulateHtml(rtf)) << in;
        EXPECT_EQ(rtf, want) << in;
    }
}

// Without \fromhtml the function returns false and leaves the text alone. With the marker but no
// tag group it returns true and yields "", because text before the first tag group is not body
// text. That is why kHeader ends with an empty group.
TEST(DeEncapsulateHtml, PlainRtfIsLeftAlone) {
    for (std::string rtf : {std::string("{\\rtf1\\ansi\\fromtext hello}"), std::string("{\\rtf1 no marker}")}) {
        std::string before = rtf;
        EXPECT_FALSE(DeEncapsulateHtml(rtf));
        EXPECT_EQ(rtf, before);
    }
    std::string noTags = "{\\rtf1\\fromhtml1 nothing tagged}";
    EXPECT_TRUE(DeEncapsulateHtml(noTags));
    EXPECT_EQ(noTags, "");
}

// Every case is 100 bytes long, so the counts read as shares. 17 control bytes still choose
// quoted-printable and 18 choose Base64. One 80-character line forces quoted-printable, and the
// PDF case with one byte above 0x7F gets Base64. Whatever the encoding, the body must decode to
// the input.
TEST(AddBodyToPart, ChoosesTheTransferEncoding) {
    std::string shortLines = std::string(40, 'a') + "\r\n" + std::string(58, 'b');
    std::string longLine = std::string(80, 'a') + "\r\n" + std::string(18, 'b');
    std::string fewControls = std::string(83, 'a') + std::string(17, '\x01');
    std::string manyControls = std::string(82, 'a') + std::string(18, '\x01');
    std::string pdf = "%PDF-1.4\r\n" + std::string(89, 'x') + "\xE9";
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;
    };
    const Case cases[] = {
        {"short ASCII lines", shortLines, "7bit"},
        {"one line of 80", longLine, "Quoted-printable"},
        {"17 control bytes in 100", fewControls, "Quoted-printable"},
        {"18 control bytes in 100", manyControls, "Base64"},
        {"PDF with one unsafe byte", pdf, "Base64"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.bytes.size(), 100u) << c.name;
        Mime::BodyPart part;
        Util::AddBodyToPart(&c.bytes, part, false);
        part.Assemble();
        EXPECT_EQ(part.GetHeaders().FindField("Content-Transfer-Encoding")->Value().AsString(), c.encoding) << c.name;
        EXPECT_EQ(part.GetBody().Decoded(), c.bytes) << c.name;
    }
}

TEST(AddBodyToPart, NormalizesBareLineFeedsOnlyWhenAsked) {
    // Each lone LF becomes CRLF and an existing CRLF is kept. The "\n" case shows that a leading
    // LF is converted too.
    EXPECT_EQ(Util::NormalizeLineEnds("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n");
    EXPECT_EQ(Util::NormalizeLineEnds("\n"), "\r\n");
    std::string text = "one\ntwo\r\n";
    Mime::BodyPart normalized, asIs;
    // The same text goes into two parts. Only the part given true gets CRLF line ends; the other
    // keeps its bytes as they are.
    Util::AddBodyToPart(&text, normalized, true);
    Util::AddBodyToPart(&text, asIs, false);
    EXPECT_EQ(normalized.GetBody().Decoded(), "one\r\ntwo\r\n");
    EXPECT_EQ(asIs.GetBody().Decoded(), text);
    Mime::BodyPart untouched;
    // A null body adds no Content-Transfer-Encoding field to the part.
    Util::AddBodyToPart(nullptr, untouched, true);
    EXPECT_FALSE(untouched.GetHeaders().HasField("Content-Transfer-Encoding"));
}

TEST(CharsetForCodePage, Table) {
    const std::pair<uint32_t, const char*> cases[] = {
        {1252, "windows-1252"},  {1251, "windows-1251"},   {65001, "utf-8"},      {50222, "iso-2022-jp"},
        {10004, "x-max-arabic"}, {932, "shift_jis"},       {28591, "iso-8859-1"}, {20127, "us-ascii"},
        {949, "ks_c_5601-1987"}, {12345, "windows-12345"},
    };
    // Code pages not in the table, such as 12345, get "windows-" followed by the number.
    for (const auto& [cp, name] : cases) EXPECT_EQ(CharsetForCodePage(cp), name) << cp;
}

TEST(HtmlToPlainText, BodyTextWithoutScriptsAndWithLineBreaks) {
    // The title, style and script contents are dropped. The end of a paragraph and a br become
    // CRLF, and the output has no trailing line break.
    EXPECT_EQ(HtmlToPlainText("<html><head><title>T</title><style>p{}</style></head>"
                              "<body><p>Hello <b>world</b></p><script>x()</script>line<br>next</body></html>"),
              "Hello world\r\nline\r\nnext");
    // An input without any html or body element is still converted, and entities are decoded.
    EXPECT_EQ(HtmlToPlainText("caf\xC3\xA9 &amp; more"), "caf\xC3\xA9 & more");  // the parser supplies a body
}

TEST(ContentTypes, SystemFilesThenBuiltInTable) {
    Testing::TempConfig config;
    std::string types =
        Testing::WriteFile(config.Dir() + "/mime.types", "# comment\napplication/x-one\tone uno\ntext/x-Two two\n");
    std::string globs = Testing::WriteFile(config.Dir() + "/globs",
                                           "# c\napplication/x-three:*.three\nimage/x:*.one\n"
                                           "text/x-bad:*.[ch]\n");
    // The mime.types file is searched first, then the globs file, then the built-in table.
    // Extensions match with or without the leading dot and in any case, as "UNO" shows. The type
    // keeps its case as written, as "text/x-Two" shows. Unknown and empty extensions give nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {".one", "application/x-one"},  // mime.types first
        {"UNO", "application/x-one"},          {"two", "text/x-Two"},
        {".three", "application/x-three"},     {".pdf", "application/pdf"},  // built in
        {".nothing-knows-this", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [ext, want] : cases) EXPECT_EQ(ContentTypeForExtension(ext, {types}, {globs}), want) << ext;
    EXPECT_EQ(ContentTypeForExtension(".txt"), "text/plain");
}

}  // namespace
}  // namespace Talvex::MAPI
