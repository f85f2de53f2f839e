#pragma once

#include <memory>
#include <string_view>

#include "update/xml_listener.h"
#include "update/xml_node.h"

namespace zeph {

// Builds an XmlNode tree from a document through XmlParser (see xml_parser.h for the
// accepted subset).
//
// Attributes named "xmlns" (default namespace) or "xmlns:PREFIX" are namespace
// declarations and go to the node's namespace maps, not to its attributes; any other
// attribute name beginning with "xmlns" is dropped. Comments outside the root element
// are dropped.
//
// Not thread-safe; one reader parses one document at a time and may be reused.
class XmlReader final : public XmlListener {
public:
    explicit XmlReader(bool utf8 = true) : utf8_(utf8) {}

    // The root of the parsed tree, owned by the caller; null on any syntax error (the
    // partial tree is released) and for a document whose only item is a comment.
    std::unique_ptr<XmlNode> Parse(std::string_view input);

private:
    void StartElement(std::string_view name) override;
    void Attribute(std::string_view name, std::string_view value) override;
    void Text(std::string_view chars) override;
    void Comment(std::string_view text) override;
    void EndElement(std::string_view name) override;

    bool utf8_;
    std::unique_ptr<XmlNode> root_;
    XmlNode* current_ = nullptr;
};

}  // namespace zeph
