#include "update/xml_parser.h"

namespace zeph {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsLead(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

struct Entity {
    std::string_view reference;
    char character;
};

constexpr Entity kEntities[] = {
    {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
};

}  // namespace

XmlParser::XmlParser(XmlListener* listener, bool utf8) : listener_(listener), doubleByte_(!utf8) {}

bool XmlParser::Parse(std::string_view input) {
    if (listener_ == nullptr) {
        return true;
    }
    // The document ends at the first NUL byte, as it does for a NUL-terminated buffer.
    if (const std::size_t nul = input.find('\0'); nul != kNone) {
        input = input.substr(0, nul);
    }
    in_ = input;
    std::size_t pos = 0;
    if (in_.size() > 3 && in_.substr(0, 3) == "\xEF\xBB\xBF") {
        pos = 3;
    }
    if (in_.size() - pos >= 3 && in_.substr(pos, 2) == "<?") {
        const std::size_t gt = Find(pos, '>');
        if (gt == kNone) {
            return false;
        }
        pos = SkipBlanks(gt + 1);
    }
    if (pos >= in_.size() || in_[pos] != '<') {
        return false;
    }
    // Only the first markup item is read; whatever follows it is ignored.
    const bool ok = ParseMarkup(pos, 1);
    in_ = {};
    scratch_.clear();
    return ok;
}

// Parses the markup item that starts with the "<" at pos; on success pos is just past it.
bool XmlParser::ParseMarkup(std::size_t& pos, int depth) {
    const std::size_t lt = pos;
    const std::size_t nameEnd = ScanName(lt + 1, ">/");
    if (nameEnd == kNone || nameEnd == lt + 1) {
        return false;
    }
    if (in_[lt + 1] == '!') {
        if (in_.size() - lt < 7 || in_.substr(lt, 4) != "<!--") {
            return false;  // CDATA sections and declarations are not supported
        }
        const std::size_t close = FindComment(lt + 4);
        if (close == kNone) {
            return false;
        }
        listener_->Comment(in_.substr(lt + 4, close - (lt + 4)));
        pos = close + 3;
        return true;
    }
    if (depth > kMaxDepth) {
        return false;  // bounds the recursion below and the depth of the tree built
    }
    // The name stays valid in in_ for the whole item; scratch_ holds only decoded text.
    const std::string_view name = in_.substr(lt + 1, nameEnd - (lt + 1));
    listener_->StartElement(name);

    std::size_t p = nameEnd;
    for (;;) {
        p = SkipBlanks(p);
        if (p >= in_.size()) {
            return false;
        }
        if (in_[p] == '>') {
            ++p;
            break;
        }
        if (in_[p] == '/') {
            if (p + 1 >= in_.size() || in_[p + 1] != '>') {
                return false;
            }
            listener_->EndElement(name);
            pos = p + 2;
            return true;
        }
        const std::size_t attrEnd = ScanName(p, "=");
        if (attrEnd == kNone) {
            return false;
        }
        const std::string_view attrName = in_.substr(p, attrEnd - p);
        p = SkipBlanks(attrEnd);
        if (p >= in_.size() || in_[p] != '=') {
            return false;
        }
        p = SkipBlanks(p + 1);
        if (p >= in_.size() || in_[p] != '"') {
            return false;  // single-quoted and unquoted values are not supported
        }
        const std::size_t quote = Find(p + 1, '"');
        if (quote == kNone) {
            return false;
        }
        listener_->Attribute(attrName, Decode(in_.substr(p + 1, quote - (p + 1)), false));
        p = quote + 1;
    }

    for (;;) {
        const std::size_t next = Find(p, '<');
        if (next == kNone) {
            return false;
        }
        if (next > p) {
            const std::string_view text = Decode(in_.substr(p, next - p), true);
            if (!text.empty()) {
                listener_->Text(text);
            }
        }
        if (next + 1 >= in_.size()) {
            return false;
        }
        if (in_[next + 1] == '/') {
            p = next;
            break;
        }
        p = next;
        if (!ParseMarkup(p, depth + 1)) {
            return false;
        }
    }

    if (!ParseEndTag(p, name)) {
        return false;
    }
    pos = p;
    return true;
}

// Parses the end tag "</name>" at pos, which must close startName.
bool XmlParser::ParseEndTag(std::size_t& pos, std::string_view startName) {
    const std::size_t begin = pos + 2;
    const std::size_t end = ScanName(begin, ">");
    if (end == kNone || in_.substr(begin, end - begin) != startName) {
        return false;
    }
    listener_->EndElement(startName);
    const std::size_t p = SkipBlanks(end);
    if (p >= in_.size() || in_[p] != '>') {
        return false;
    }
    pos = p + 1;
    return true;
}

// The position of the character after the one at pos, never past the end of the input.
std::size_t XmlParser::Next(std::size_t pos) const {
    if (doubleByte_ && IsLead(in_[pos]) && pos + 1 < in_.size()) {
        return pos + 2;
    }
    return pos + 1;
}

std::size_t XmlParser::Find(std::size_t pos, char c) const {
    for (; pos < in_.size(); pos = Next(pos)) {
        if (in_[pos] == c) {
            return pos;
        }
    }
    return kNone;
}

// The position of the next "-->" at or after pos.
std::size_t XmlParser::FindComment(std::size_t pos) const {
    for (; pos < in_.size(); pos = Next(pos)) {
        if (in_.substr(pos, 3) == "-->") {
            return pos;
        }
    }
    return kNone;
}

std::size_t XmlParser::SkipBlanks(std::size_t pos) const {
    while (pos < in_.size() && IsBlank(in_[pos])) {
        ++pos;
    }
    return pos;
}

// The position of the first blank or delimiter at or after pos; kNone at the end of input.
std::size_t XmlParser::ScanName(std::size_t pos, std::string_view delimiters) const {
    for (; pos < in_.size(); pos = Next(pos)) {
        const char c = in_[pos];
        if (IsBlank(c) || delimiters.find(c) != kNone) {
            return pos;
        }
    }
    return kNone;
}

// Decodes the predefined entity references of raw into scratch_ and, when trim is set,
// drops leading and trailing blanks. The view stays valid until the next call.
std::string_view XmlParser::Decode(std::string_view raw, bool trim) {
    scratch_.clear();
    std::size_t lastKept = 0;  // scratch_ length up to the last non-blank character
    std::size_t i = 0;
    while (i < raw.size()) {
        if (doubleByte_ && IsLead(raw[i]) && i + 1 < raw.size()) {
            scratch_.append(raw.substr(i, 2));
            i += 2;
            lastKept = scratch_.size();
            continue;
        }
        char c = raw[i];
        std::size_t width = 1;
        if (c == '&') {
            for (const Entity& e : kEntities) {
                if (raw.substr(i, e.reference.size()) == e.reference) {
                    c = e.character;
                    width = e.reference.size();
                    break;
                }
            }
        }
        i += width;
        if (trim && scratch_.empty() && IsBlank(c)) {
            continue;
        }
        scratch_.push_back(c);
        if (!IsBlank(c)) {
            lastKept = scratch_.size();
        }
    }
    if (trim) {
        scratch_.resize(lastKept);
    }
    return scratch_;
}

}  // namespace zeph
