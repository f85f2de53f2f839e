/*
 * Gives typed access to the entries of an XmlNode's content list, checking the stored kind before
 * each downcast.
 */
#include "update/xml_element.h"

#include "update/xml_node.h"

namespace zeph {

XmlElement::~XmlElement() = default;

const XmlNode* XmlElement::AsNode() const {
    return kind_ == kNode ? static_cast<const XmlNodeElement*>(this)->node() : nullptr;
}

XmlNode* XmlElement::AsNode() {
    return kind_ == kNode ? static_cast<XmlNodeElement*>(this)->node() : nullptr;
}

// Text and comment entries both expose their string; a node entry gives null.
const std::string* XmlElement::AsText() const {
    switch (kind_) {
    case kText:
        return &static_cast<const XmlTextElement*>(this)->text();
    case kComment:
        return &static_cast<const XmlCommentElement*>(this)->text();
    case kNode:
        break;
    }
    return nullptr;
}

// Node entries carry sub-kind 0.
XmlNodeElement::XmlNodeElement(std::unique_ptr<XmlNode> node)
    : XmlElement(kNode, 0), node_(std::move(node)) {}

XmlNodeElement::~XmlNodeElement() = default;

}  // namespace zeph
