// Parses arbitrary bytes in UTF-8 and double-byte mode and walks every tree it gets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/xml_parser.h"
#include "update/xml_reader.h"

namespace {

// Touches every field of the subtree so that the sanitizers see each byte read.
std::size_t Walk(const zeph::XmlNode& node) {
    std::size_t sum = node.prefix().size() + node.localName().size() + node.GetText().size();
    for (const std::string& name : node.attributeOrder()) {
        const std::string* value = node.GetAttribute(name);
        if (value == nullptr) {
            __builtin_trap();  // the order list names only stored attributes
        }
        sum += value->size();
    }
    for (const auto& [prefix, uri] : node.namespacesByPrefix()) {
        sum += node.GetNamespace(prefix)->size() + uri.size();
    }
    for (const auto& [uri, prefix] : node.prefixesByNamespace()) {
        sum += node.GetPrefix(uri)->size() + prefix.size();
    }
    for (const auto& entry : node.content()) {
        if (const zeph::XmlNode* child = entry->AsNode()) {
            if (child->parent() != &node) {
                __builtin_trap();
            }
            sum += Walk(*child);
        } else {
            sum += entry->AsText()->size();
        }
    }
    if (const zeph::XmlNode* found = node.FindChild(node.localName(), node.prefix(), true)) {
        sum += found->localName().size();
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    volatile std::size_t sink = 0;
    for (const bool utf8 : {true, false}) {
        zeph::XmlReader reader(utf8);
        const auto root = reader.Parse(input);
        if (root != nullptr) {
            if (root->parent() != nullptr) {
                __builtin_trap();
            }
            sink = sink + Walk(*root);
        }
    }
    (void)sink;
    return 0;
}
