/*
 * Tests XmlReader, which builds a tree of XmlNode from a document, and XmlParser, which reports
 * events to an XmlListener. Each table document is parsed in both UTF-8 mode and double-byte mode.
 * Dump turns the resulting tree into one line, so whole trees compare as strings. Further tests
 * cover the nesting limit, FindChild, GetText, the namespace maps and a full update description.
 */
#include "update/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/xml_parser.h"

namespace zeph {
namespace {

using namespace std::string_literals;

// Canonical one-line form of a tree: name[attr=value ...]{prefix=uri ...}(content ...),
// texts quoted, comments as <!--text-->.
std::string Dump(const XmlNode& node) {
    // A name keeps its prefix. Attributes follow in attributeOrder, namespace declarations in map
    // order, and then the content entries, each group printed only when it is not empty.
    std::string out = node.prefix().empty() ? node.localName() : node.prefix() + ":" + node.localName();
    if (!node.attributeOrder().empty()) {
        out += "[";
        for (const std::string& name : node.attributeOrder()) {
            // A blank separator is added except right after the opening bracket. Every name in
            // attributeOrder must have a value, since GetAttribute's result is dereferenced.
            out += (out.back() == '[' ? "" : " ") + name + "=" + *node.GetAttribute(name);
        }
        out += "]";
    }
    if (!node.namespacesByPrefix().empty()) {
        out += "{";
        for (const auto& [prefix, uri] : node.namespacesByPrefix()) {
            out += (out.back() == '{' ? "" : " ") + prefix + "=" + uri;
        }
        out += "}";
    }
    if (!node.content().empty()) {
        out += "(";
        for (const auto& entry : node.content()) {
            if (out.back() != '(') {
                out += " ";
            }
            switch (entry->kind()) {
            case XmlElement::kNode:
                // Each child must point back to the node that holds it.
                EXPECT_EQ(entry->AsNode()->parent(), &node);
                out += Dump(*entry->AsNode());
                break;
            case XmlElement::kText:
                // Only plain text is expected from these documents. Comments are printed with
                // their text as stored, which keeps entities undecoded.
                EXPECT_EQ(entry->subKind(), XmlTextElement::kPlainText);
                out += "\"" + *entry->AsText() + "\"";
                break;
            case XmlElement::kComment:
                out += "<!--" + *entry->AsText() + "-->";
                break;
            }
        }
        out += ")";
    }
    return out;
}

// What ParseAndDump returns when Parse gives no root.
const std::string kFail = "FAIL";

// utf8 true selects UTF-8 mode and false the double-byte mode. A parsed root must have no parent.
std::string ParseAndDump(const std::string& doc, bool utf8) {
    XmlReader reader(utf8);
    const std::unique_ptr<XmlNode> root = reader.Parse(doc);
    if (!root) {
        return kFail;
    }
    EXPECT_EQ(root->parent(), nullptr);
    return Dump(*root);
}

struct Case {
    const char* what;
    std::string doc;
    std::string expected;  // Dump of the root, or kFail
};

// ASCII documents: both modes must agree.
const Case kCases[] = {
    {"empty-element root", "<root/>", "root"},
    {"empty-element root with blank", "<root />", "root"},
    {"empty element pair", "<root></root>", "root"},
    {"text trimmed, lt decoded", "<a> \t\r\n x &lt; y \n</a>", "a(\"x < y\")"},
    {"blank-only text dropped", "<a> \n <b/>\t</a>", "a(b)"},
    {"all five entities, others kept, single pass",
     "<a v=\"&quot;&apos;&amp;&lt;&gt;|&foo;&#65;&amp;lt;&\"/>", "a[v=\"'&<>|&foo;&#65;&lt;&]"},
    {"mixed content in order", "<a> one <b/> two <!--c &amp; d--></a>",
     "a(\"one\" b \"two\" <!--c &amp; d-->)"},
    {"nested prefixed elements", "<x:a><x:b>t</x:b></x:a>", "x:a(x:b(\"t\"))"},
    {"end tag with trailing blanks", "<a></a \n>", "a"},
    {"blanks around =, no blank between attributes", "<a x = \"1\"y=\"2\"/>", "a[x=1 y=2]"},
    {"repeated attribute keeps its first place", "<a x=\"1\" y=\"2\" x=\"3\"/>", "a[x=3 y=2]"},
    {"xmlns declarations go to the namespace maps",
     "<p:a xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlnsx=\"drop\" xmlns:=\"drop\" k=\"v\"/>",
     "p:a[k=v]{=urn:d p=urn:p}"},
    {"whatever follows the root is ignored", "<a/>trailing <junk", "a"},
    {"NUL ends the input", "<a>x</a>\0<junk"s, "a(\"x\")"},
    {"BOM and declaration skipped", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n <a x=\"1\">t</a>",
     "a[x=1](\"t\")"},
    {"declaration alone skipped", "<?xml version=\"1.0\"?><a x=\"1\">t</a>", "a[x=1](\"t\")"},
    {"comment-only document has no root", "<!-- only -->", kFail},

    {"single-quoted attribute", "<a x='1'/>", kFail},
    {"unquoted attribute", "<a x=1/>", kFail},
    {"attribute without value", "<a x/>", kFail},
    {"unterminated attribute value", "<a x=\"1></a>", kFail},
    {"unmatched end tag", "<a></b>", kFail},
    {"end tag prefix differs", "<p:a></q:a>", kFail},
    {"junk in end tag", "<a></a x>", kFail},
    {"CDATA section", "<a><![CDATA[x]]></a>", kFail},
    {"DOCTYPE", "<!DOCTYPE a><a/>", kFail},
    {"DOCTYPE after declaration", "<?xml version=\"1.0\"?><!DOCTYPE a><a/>", kFail},
    {"short comment", "<!--->", kFail},
    {"unterminated comment", "<a><!-- x </a>", kFail},
    {"slash not followed by >", "<a/ >", kFail},
    {"empty name", "< a/>", kFail},
    {"empty tag", "<>", kFail},
    {"end tag at top", "</a>", kFail},
    {"leading blank", " <a/>", kFail},
    {"not markup", "hello", kFail},
    {"empty input", "", kFail},
    {"declaration only", "<?xml version=\"1.0\"?>", kFail},
    {"unterminated declaration", "<?xml version=\"1.0\"", kFail},
    {"input ends in start tag", "<a", kFail},
    {"input ends in content", "<a>text", kFail},
    {"input ends after <", "<a><", kFail},
    {"input ends in end tag", "<a></a", kFail},
    {"NUL inside the element", "<a>\0</a>"s, kFail},
};

// Text is trimmed of blanks, and blank-only text is dropped. Only the five named entities are
// decoded, in one pass: "&amp;lt;" becomes "&lt;", and "&foo;", "&#65;" and a lone "&" stay as
// written. A repeated attribute keeps its first position but takes its last value. xmlns and
// xmlns:p go to the namespace map, and "xmlnsx" and "xmlns:" go nowhere. Only a BOM and a
// declaration may come before the root. Anything after the root is ignored, and a NUL ends the
// input.
TEST(XmlReader, AcceptsAndRejectsInBothModes) {
    for (const Case& c : kCases) {
        EXPECT_EQ(ParseAndDump(c.doc, true), c.expected) << "UTF-8: " << c.what;
        EXPECT_EQ(ParseAndDump(c.doc, false), c.expected) << "double-byte: " << c.what;
    }
}

// One document with its expected dump in each mode.
struct ModeCase {
    const char* what;
    std::string doc;
    std::string utf8;
    std::string doubleByte;
};

const ModeCase kModeCases[] = {
    {"trail byte '<' does not end a text run", "<a>\x81<b</a>", kFail, "a(\"\x81<b\")"},
    {"trail byte '\"' does not end a value", "<a v=\"\x81\"\"/>", kFail, "a[v=\x81\"]"},
    {"trail byte '>' does not end a name", "<a\x81>></a\x81>>", "a\x81(\">\")", "a\x81>"},
    {"trail byte blank is not trimmed", "<a> \x81 </a>", "a(\"\x81\")", "a(\"\x81 \")"},
    {"multi-byte UTF-8 text", "<a>\xE4\xBD\xA0\xE5\xA5\xBD</a>", "a(\"\xE4\xBD\xA0\xE5\xA5\xBD\")",
     "a(\"\xE4\xBD\xA0\xE5\xA5\xBD\")"},
    {"lead byte at the end of input", "<a>\x81", kFail, kFail},
    {"lead byte before NUL", "<a>\x81\0</a>"s, kFail, kFail},
};

// In double-byte mode the byte after lead 0x81 is always taken as part of the character. With
// "<a\x81>></a\x81>>", UTF-8 mode reads the name "a\x81" and the text ">". Double-byte mode
// instead reads the name "a\x81>" with empty content and ends at "</a\x81>>". A lead byte with no
// trail byte fails in both modes.
TEST(XmlReader, DoubleByteModeStepsOverTrailBytes) {
    for (const ModeCase& c : kModeCases) {
        EXPECT_EQ(ParseAndDump(c.doc, true), c.utf8) << "UTF-8: " << c.what;
        EXPECT_EQ(ParseAndDump(c.doc, false), c.doubleByte) << "double-byte: " << c.what;
    }
}

// A listener that records the events as text.
class Recorder : public XmlListener {
public:
    // Events in arrival order, such as "start a" or "attr x=1".
    std::vector<std::string> events;

    void StartElement(std::string_view name) override { events.push_back("start " + std::string(name)); }
    void Attribute(std::string_view name, std::string_view value) override {
        events.push_back("attr " + std::string(name) + "=" + std::string(value));
    }
    void Text(std::string_view chars) override { events.push_back("text " + std::string(chars)); }
    void Comment(std::string_view text) override { events.push_back("comment " + std::string(text)); }
    void EndElement(std::string_view name) override { events.push_back("end " + std::string(name)); }
};

TEST(XmlParser, ReportsEventsInDocumentOrder) {
    Recorder recorder;
    XmlParser parser(&recorder);
    // At this level xmlns:p is reported as an ordinary attribute. Only XmlReader moves
    // declarations into the namespace maps.
    ASSERT_TRUE(parser.Parse("<a x=\"1\" xmlns:p=\"u\"> t <!--c--><p:b/></a>"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start a", "attr x=1", "attr xmlns:p=u", "text t",
                                                        "comment c", "start p:b", "end p:b", "end a"}));

    Recorder comment;
    XmlParser commentParser(&comment);
    // The leading comment is the only event: the root after it is not reported, yet Parse returns
    // true.
    EXPECT_TRUE(commentParser.Parse("<!--<root/>--><root/>"));
    EXPECT_EQ(comment.events, (std::vector<std::string>{"comment <root/>"}));

    // With a null listener, Parse returns true even for text that is not markup.
    EXPECT_TRUE(XmlParser(nullptr).Parse("not xml at all"));
}

TEST(XmlReader, NestingDepthIsBounded) {
    auto nested = [](int depth) {
        std::string doc;
        for (int i = 0; i < depth; ++i) {
            doc += "<e>";
        }
        doc += "<!-- a comment in the deepest element is no deeper element -->";
        for (int i = 0; i < depth; ++i) {
            doc += "</e>";
        }
        return doc;
    };
    XmlReader reader;
    // Exactly kMaxDepth nested elements parse, and the comment in the deepest one does not add a
    // level. One more level, or 100000, gives no tree.
    const auto deepest = reader.Parse(nested(XmlParser::kMaxDepth));
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(reader.Parse(nested(XmlParser::kMaxDepth + 1)), nullptr);
    EXPECT_EQ(reader.Parse(nested(100000)), nullptr);
}

TEST(XmlNode, FindChildMatchesPrefixExactlyAndRecursesDepthFirst) {
    XmlReader reader;
    const auto root = reader.Parse(
        "<root>"
        "<p:version>prefixed</p:version>"
        "<group><inner><version>deep</version></inner></group>"
        "<version>plain</version>"
        "</root>");
    ASSERT_NE(root, nullptr);

    // The unprefixed "version" matches the plain element even though a prefixed one comes first.
    // Prefixes compare exactly, and a prefix written inside the name argument matches nothing.
    const XmlNode* plain = root->FindChild("version", "", false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetText(), "plain");
    ASSERT_NE(root->FindChild("version", "p", false), nullptr);
    EXPECT_EQ(root->FindChild("version", "p", false)->GetText(), "prefixed");
    EXPECT_EQ(root->FindChild("p:version", "", false), nullptr);
    EXPECT_EQ(root->FindChild("version", "q", false), nullptr);

    // The subtree of <group> is searched before the later sibling <version>.
    const XmlNode* deep = root->FindChild("version", "", true);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->GetText(), "deep");
    EXPECT_EQ(deep->parent()->localName(), "inner");
    // Without recursion, only direct children are searched.
    EXPECT_EQ(root->FindChild("inner", "", false), nullptr);
    EXPECT_NE(root->FindChild("inner", "", true), nullptr);
}

TEST(XmlNode, GetTextAndLookups) {
    XmlReader reader;
    const auto root = reader.Parse(
        "<a xmlns=\"urn:d\" xmlns:p=\"urn:p\" k=\"v\"><!--c--><b/>first<c/>second</a>");
    ASSERT_NE(root, nullptr);
    // GetText returns the first text child only, skipping the comment and the elements. A node
    // with no text gives "".
    EXPECT_EQ(root->GetText(), "first");
    EXPECT_EQ(root->FindChild("b")->GetText(), "");

    ASSERT_NE(root->GetAttribute("k"), nullptr);
    EXPECT_EQ(*root->GetAttribute("k"), "v");
    // Namespace declarations are not attributes, whether default or prefixed.
    EXPECT_EQ(root->GetAttribute("xmlns"), nullptr);
    EXPECT_EQ(root->GetAttribute("xmlns:p"), nullptr);
    ASSERT_NE(root->GetNamespace(""), nullptr);
    EXPECT_EQ(*root->GetNamespace(""), "urn:d");
    // GetPrefix looks up by URI, and the default namespace maps to the empty prefix.
    ASSERT_NE(root->GetPrefix("urn:p"), nullptr);
    EXPECT_EQ(*root->GetPrefix("urn:p"), "p");
    EXPECT_EQ(*root->GetPrefix("urn:d"), "");
    EXPECT_EQ(root->GetNamespace("q"), nullptr);
    // Declarations are per node; children do not inherit them in the maps.
    EXPECT_EQ(root->FindChild("b")->GetNamespace(""), nullptr);
}

TEST(XmlReader, ReadsAnUpdateDescription) {
    const std::string doc =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!-- generated by the release job -->\r\n"  // not reached: only the first item is read
        "<root/>";
    XmlReader reader;
    // The comment before the root is the first item, so no tree comes back.
    EXPECT_EQ(reader.Parse(doc), nullptr);

    const std::string update =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<root>\r\n"
        "  <version>2.3.0.118</version>\r\n"
        "  <description>\r\n"
        "    \xE4\xBF\xAE\xE5\xA4\x8D: uploads &amp; downloads resume after &lt;Ctrl+C&gt;\r\n"
        "  </description>\r\n"
        "  <!-- build 118 -->\r\n"
        "</root>\r\n";
    const auto root = reader.Parse(update);  // the same reader, reused after a failure
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->localName(), "root");
    EXPECT_EQ(root->prefix(), "");
    const XmlNode* version = root->FindChild("version", "", false);
    const XmlNode* description = root->FindChild("description", "", false);
    ASSERT_NE(version, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(version->GetText(), "2.3.0.118");
    // The text loses its CRLF and indentation, and &amp;, &lt; and &gt; are decoded.
    EXPECT_EQ(description->GetText(),
              "\xE4\xBF\xAE\xE5\xA4\x8D: uploads & downloads resume after <Ctrl+C>");
    // The comment inside root stays in the tree as its own entry, after the two elements.
    EXPECT_EQ(Dump(*root), "root(version(\"2.3.0.118\") description(\"" + description->GetText() +
                               "\") <!-- build 118 -->)");
}

}  // namespace
}  // namespace zeph
