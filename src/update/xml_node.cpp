/*
 * Holds one parsed XML element: its split name, an ordered content list of child nodes, text and
 * comments, its attributes and its namespace declarations, with lookups over each. The Append and
 * Set methods build the tree; each child is owned through its content entry and points back
 * through parent_.
 */
#include "update/xml_node.h"

namespace zeph {

namespace {

template <typename Map>
const std::string* Lookup(const Map& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Splits at the first colon only: "a:b:c" gives prefix "a" and local name "b:c"; without a colon
// the prefix stays empty.
XmlNode::XmlNode(std::string_view name) {
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        prefix_ = name.substr(0, colon);
        localName_ = name.substr(colon + 1);
    } else {
        localName_ = name;
    }
}

const XmlNode* XmlNode::FindChild(std::string_view localName, std::string_view prefix,
                                  bool recursive) const {
    // Depth-first in document order: each child is compared before its own descendants are
    // searched, so the first match in document order wins.
    for (const auto& entry : content_) {
        const XmlNode* child = entry->AsNode();
        if (child == nullptr) {
            continue;
        }
        if (child->localName_ == localName && child->prefix_ == prefix) {
            return child;
        }
        if (recursive) {
            if (const XmlNode* found = child->FindChild(localName, prefix, true)) {
                return found;
            }
        }
    }
    return nullptr;
}

const std::string& XmlNode::GetText() const {
    static const std::string kEmpty;
    // Only the first text run counts; with none, a reference to a static empty string is returned,
    // valid for the whole run of the program.
    for (const auto& entry : content_) {
        if (entry->kind() == XmlElement::kText) {
            return *entry->AsText();
        }
    }
    return kEmpty;
}

const std::string* XmlNode::GetAttribute(std::string_view name) const {
    return Lookup(attributes_, name);
}

const std::string* XmlNode::GetNamespace(std::string_view prefix) const {
    return Lookup(namespacesByPrefix_, prefix);
}

const std::string* XmlNode::GetPrefix(std::string_view uri) const {
    return Lookup(prefixesByNamespace_, uri);
}

XmlNode* XmlNode::AppendChild(std::unique_ptr<XmlNode> child) {
    XmlNode* raw = child.get();
    // The raw pointer stays valid after the move because the new content entry takes over
    // ownership.
    raw->parent_ = this;
    content_.push_back(std::make_unique<XmlNodeElement>(std::move(child)));
    return raw;
}

void XmlNode::AppendText(std::string text) {
    content_.push_back(std::make_unique<XmlTextElement>(std::move(text)));
}

void XmlNode::AppendComment(std::string text) {
    content_.push_back(std::make_unique<XmlCommentElement>(std::move(text)));
}

void XmlNode::SetAttribute(std::string_view name, std::string_view value) {
    const auto [it, inserted] = attributes_.insert_or_assign(std::string(name), std::string(value));
    // A repeated name keeps its first position in attributeOrder_ and takes the last value.
    if (inserted) {
        attributeOrder_.push_back(it->first);
    }
}

void XmlNode::DeclareNamespace(std::string_view prefix, std::string_view uri) {
    // Both maps are updated so that lookup works from prefix to namespace and from namespace to
    // prefix.
    namespacesByPrefix_[std::string(prefix)] = uri;
    prefixesByNamespace_[std::string(uri)] = prefix;
}

}  // namespace zeph
