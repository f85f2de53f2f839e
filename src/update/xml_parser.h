#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "update/xml_listener.h"

namespace zeph {

// Event parser for the small XML subset of the update description documents.
//
// Accepted: an optional UTF-8 byte-order mark, an optional XML declaration ("<?...>",
// skipped unread, then blanks), and exactly one markup item: an element or a comment.
// Anything after that item is ignored, so a comment in front of the root element is the
// whole document. Elements carry double-quoted attributes and content made of text,
// nested elements and comments. The five predefined entity references (&quot; &apos;
// &amp; &lt; &gt;) are decoded in attribute values and text; any other "&" stays as is.
// Rejected (Parse returns false): CDATA sections, document type and other "<!"
// declarations, single-quoted attributes, an end tag whose name differs from its start
// tag, input ending inside markup, and elements nested deeper than kMaxDepth.
//
// The input ends at its given length or at its first NUL byte, whichever comes first;
// no byte beyond that is read.
//
// Double-byte mode (utf8 == false): every byte of value 0x80 or more is the lead byte of
// a two-byte character, and every scan steps over it together with the byte after it, so
// a trail byte never counts as a delimiter. In UTF-8 mode bytes are scanned one by one.
//
// Not thread-safe; one parser serves one Parse at a time. The listener is not owned and
// must outlive the parser's use.
class XmlParser {
public:
    // Nested elements deeper than this fail the parse. The update documents are two levels
    // deep; the bound keeps hostile input from exhausting the stack of the recursive
    // descent here and in the tree built from it.
    static constexpr int kMaxDepth = 256;

    explicit XmlParser(XmlListener* listener, bool utf8 = true);

    // Parses one document and reports it to the listener. Returns true when the document
    // is well formed in the subset above; with no listener returns true at once.
    bool Parse(std::string_view input);

private:
    bool ParseMarkup(std::size_t& pos, int depth);
    bool ParseEndTag(std::size_t& pos, std::string_view startName);

    std::size_t Next(std::size_t pos) const;
    std::size_t Find(std::size_t pos, char c) const;
    std::size_t FindComment(std::size_t pos) const;
    std::size_t SkipBlanks(std::size_t pos) const;
    std::size_t ScanName(std::size_t pos, std::string_view delimiters) const;
    std::string_view Decode(std::string_view raw, bool trim);

    XmlListener* listener_;
    bool doubleByte_;
    std::string_view in_;
    std::string scratch_;
};

}  // namespace zeph
