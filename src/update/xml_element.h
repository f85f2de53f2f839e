#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zeph {

class XmlNode;

// One entry of an XmlNode's content list: a child node, a run of text or a comment.
// An element owns its payload; destroying an XmlNodeElement destroys the child subtree.
// Immutable after construction; safe to read from several threads.
class XmlElement {
public:
    enum Kind : std::int32_t { kNode = 1, kText = 2, kComment = 3 };

    virtual ~XmlElement();

    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    Kind kind() const { return kind_; }
    std::uint8_t subKind() const { return subKind_; }

    // The child node of a kNode entry, else null.
    const XmlNode* AsNode() const;
    XmlNode* AsNode();
    // The characters of a kText or kComment entry, else null.
    const std::string* AsText() const;

protected:
    XmlElement(Kind kind, std::uint8_t subKind) : kind_(kind), subKind_(subKind) {}

private:
    Kind kind_;
    std::uint8_t subKind_;
};

// A child node; owns it.
class XmlNodeElement final : public XmlElement {
public:
    explicit XmlNodeElement(std::unique_ptr<XmlNode> node);
    ~XmlNodeElement() override;

    XmlNode* node() const { return node_.get(); }

private:
    std::unique_ptr<XmlNode> node_;
};

// A run of character data, entity references already decoded.
class XmlTextElement final : public XmlElement {
public:
    // Sub-kinds: ordinary text (what the reader produces) and an alternative form that
    // the reader never produces.
    static constexpr std::uint8_t kPlainText = 2;
    static constexpr std::uint8_t kAlternativeText = 1;

    explicit XmlTextElement(std::string text, std::uint8_t subKind = kPlainText)
        : XmlElement(kText, subKind), text_(std::move(text)) {}

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The raw text of a comment.
class XmlCommentElement final : public XmlElement {
public:
    explicit XmlCommentElement(std::string text) : XmlElement(kComment, 0), text_(std::move(text)) {}

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace zeph
