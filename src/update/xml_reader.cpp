/*
 * Builds an XmlNode tree from parser events. Parse clears the reader, runs an XmlParser with the
 * reader as listener, and hands over the root only when the parse succeeded. StartElement makes
 * the first node the root, or else appends a child to current_ and descends into it. EndElement
 * climbs to the parent but never above the root. Attributes, text and comments attach to current_
 * and are dropped while it is null.
 */
#include "update/xml_reader.h"

#include "update/xml_parser.h"

namespace zeph {

std::unique_ptr<XmlNode> XmlReader::Parse(std::string_view input) {
    root_.reset();
    current_ = nullptr;
    XmlParser parser(this, utf8_);
    const bool ok = parser.Parse(input);
    // Cleared before the tree leaves root_, so no pointer into the returned tree stays in the
    // reader.
    current_ = nullptr;
    std::unique_ptr<XmlNode> root = std::move(root_);
    if (!ok) {
        return nullptr;  // releases the partial tree
    }
    return root;
}

void XmlReader::StartElement(std::string_view name) {
    auto node = std::make_unique<XmlNode>(name);
    if (current_ != nullptr) {
        current_ = current_->AppendChild(std::move(node));
    } else if (root_ == nullptr) {
        root_ = std::move(node);
        current_ = root_.get();
    }
    // The parser reads one top-level item, so a second root cannot start.
}

void XmlReader::Attribute(std::string_view name, std::string_view value) {
    if (current_ == nullptr) {
        return;
    }
    constexpr std::string_view kXmlns = "xmlns";
    if (name.substr(0, kXmlns.size()) != kXmlns) {
        current_->SetAttribute(name, value);
    } else if (name == kXmlns) {
        current_->DeclareNamespace({}, value);
    } else if (name.size() >= 7 && name[kXmlns.size()] == ':') {
        current_->DeclareNamespace(name.substr(kXmlns.size() + 1), value);
    }
    // Other names beginning with "xmlns" ("xmlns:" alone, "xmlnsfoo") are dropped.
}

void XmlReader::Text(std::string_view chars) {
    if (current_ != nullptr) {
        current_->AppendText(std::string(chars));
    }
}

void XmlReader::Comment(std::string_view text) {
    if (current_ != nullptr) {
        current_->AppendComment(std::string(text));
    }
}

void XmlReader::EndElement(std::string_view name) {
    if (current_ != nullptr && current_->parent() != nullptr) {
        current_ = current_->parent();
    }
}

}  // namespace zeph
