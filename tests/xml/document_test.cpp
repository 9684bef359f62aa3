// Serialize writes the documents this program builds itself; its text must be
// libxml2's own, byte for byte, whatever the values hold.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/document.h"
#include "platform/xml/node.h"

namespace Talvex::Xml {
namespace {

// what labels each case in failure output. A label that starts with "left to libxml2" also marks a
// document that the common writer must decline.
struct Case {
    const char* what;
    std::string text;
};

TEST(DocumentSerialize, ParsedDocumentsAsLibxmlWritesThem) {
    const std::vector<Case> cases = {
        {"empty root", "<a/>"},
        {"nested and empty", "<a><b/><c><d x=\"1\"/></c></a>"},
        {"attribute escapes", "<a v=\"&lt;&gt;&amp;&quot;'&#10;&#13;&#9;end\"/>"},
        {"text escapes", "<a>&lt;b&gt; &amp; \"q\" 'a' &#13;\nline\ttab</a>"},
        {"non-ASCII", "<a v=\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\">\xC3\xA9t\xC3\xA9 \xE6\x97\xA5</a>"},
        {"default namespace", "<a xmlns=\"urn:x\"><b y=\"2\">t</b></a>"},
        {"prefixes", "<p:a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:z=\"1\"><q:b/>x<p:c>y</p:c>z</p:a>"},
        {"mixed content", "<a>one<b/>two<c>three</c>four</a>"},
        {"whitespace only", "<a>\n  <b/>\n</a>"},
        {"left to libxml2: comment", "<a><!-- c --><b/></a>"},
        {"left to libxml2: CDATA", "<a><![CDATA[<x>&]]></a>"},
        {"left to libxml2: processing instruction", "<a><?pi data?></a>"},
        {"left to libxml2: comment before the root", "<!-- c --><a/>"},
        {"left to libxml2: DTD", "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>"},
    };
    for (const Case& c : cases) {
        const Document doc = Document::Parse(c.text);
        ASSERT_FALSE(doc.Empty()) << c.what;
        EXPECT_EQ(doc.Serialize(), doc.SerializeWithLibxml()) << c.what;
        // rfind at position 0 tests for the prefix, returning 0 only when what starts with it. So
        // common is false for exactly the five libxml2-only cases, which must get no value from
        // WriteCommonDocument, while the other nine must get one.
        const bool common = std::string_view(c.what).rfind("left to libxml2", 0) != 0;
        EXPECT_EQ(WriteCommonDocument(doc.Raw()).has_value(), common) << c.what;
    }
}

TEST(DocumentSerialize, BuiltDocumentsAsLibxmlWritesThem) {
    // Values as the request writers set them: cleaned text, any byte
    // libxml2 accepts, invalid UTF-8 included.
    const std::vector<std::string> values = {
        "",
        "plain",
        "a\"b'c<d>e&f",
        "tab\tnew\nline\rreturn",
        "caf\xC3\xA9 \xE2\x82\xAC",
        "broken \xC3 sequence \xFF end",
        CleanText("control \x01\x02 chars"),
        "]]> and &amp; literally",
    };
    for (const std::string& v : values) {
        // Each value gets a fresh document whose root carries a default namespace. The value
        // appears both as attribute d beside a plain attribute and as element text, followed by an
        // empty element.
        Document doc(xmlNewDoc(BAD_CAST "1.0"));
        xmlNodePtr root = xmlNewDocNode(doc.Raw(), nullptr, BAD_CAST "req", nullptr);
        xmlDocSetRootElement(doc.Raw(), root);
        xmlSetNs(root, xmlNewNs(root, BAD_CAST "urn:talvex", nullptr));
        xmlNodePtr child = AppendElement(root, "item");
        SetAttribute(child, "d", v);
        SetAttribute(child, "e", "second");
        AppendTextElement(root, "text", v);
        AppendElement(root, "empty");
        EXPECT_EQ(doc.Serialize(), doc.SerializeWithLibxml()) << v;
        // Every built document must go through the common writer, including values with invalid
        // UTF-8 or ]]>.
        EXPECT_TRUE(WriteCommonDocument(doc.Raw()).has_value()) << v;
    }
}

// A default-constructed document and one whose parse failed both serialize to empty text.
TEST(DocumentSerialize, EmptyDocumentIsEmptyText) {
    EXPECT_EQ(Document().Serialize(), "");
    EXPECT_EQ(Document::Parse("not xml").Serialize(), "");
}

}  // namespace
}  // namespace Talvex::Xml
