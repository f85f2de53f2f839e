#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/xml_element.h"

namespace zeph {

// One element of a parsed XML tree.
//
// A node owns its content entries (and through them its child nodes); destroying the
// root destroys the whole tree. The parent pointer is a non-owning back reference. Names
// and values are byte strings as written in the document (entity references decoded);
// prefixes are not resolved to namespace URIs. Not synchronised: build on one thread,
// then read from any.
class XmlNode {
public:
    using Content = std::vector<std::unique_ptr<XmlElement>>;
    using StringMap = std::map<std::string, std::string, std::less<>>;

    // Splits name at its first ":" into prefix and local name; without ":" the prefix is
    // empty and the local name is the whole name.
    explicit XmlNode(std::string_view name);

    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    XmlNode* parent() const { return parent_; }
    const std::string& prefix() const { return prefix_; }
    const std::string& localName() const { return localName_; }
    const Content& content() const { return content_; }
    const StringMap& attributes() const { return attributes_; }
    // Attribute names in the order of their first appearance.
    const std::vector<std::string>& attributeOrder() const { return attributeOrder_; }
    const StringMap& namespacesByPrefix() const { return namespacesByPrefix_; }
    const StringMap& prefixesByNamespace() const { return prefixesByNamespace_; }

    // The first child node (in document order) whose local name and prefix both equal the
    // arguments byte for byte; an empty prefix matches only unprefixed names. When
    // recursive, each child's subtree is searched (depth first) before the next child.
    // Null when there is none.
    const XmlNode* FindChild(std::string_view localName, std::string_view prefix = {},
                             bool recursive = false) const;

    // The first text entry of the content, or an empty string when there is none.
    const std::string& GetText() const;

    // The value of the attribute with this full name, or null.
    const std::string* GetAttribute(std::string_view name) const;
    // The namespace URI declared on this node for prefix ("" for the default namespace),
    // or null. Declarations of ancestors are not consulted.
    const std::string* GetNamespace(std::string_view prefix) const;
    // The prefix declared on this node for the namespace URI, or null.
    const std::string* GetPrefix(std::string_view uri) const;

    // Building. AppendChild takes the child, sets its parent and returns it.
    XmlNode* AppendChild(std::unique_ptr<XmlNode> child);
    void AppendText(std::string text);
    void AppendComment(std::string text);
    // A repeated name replaces the value and keeps its first place in attributeOrder().
    void SetAttribute(std::string_view name, std::string_view value);
    void DeclareNamespace(std::string_view prefix, std::string_view uri);

private:
    XmlNode* parent_ = nullptr;
    std::string prefix_;
    std::string localName_;
    Content content_;
    StringMap attributes_;
    std::vector<std::string> attributeOrder_;
    StringMap namespacesByPrefix_;
    StringMap prefixesByNamespace_;
};

}  // namespace zeph
