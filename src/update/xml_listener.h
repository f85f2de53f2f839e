#pragma once

#include <string_view>

namespace zeph {

// Receiver of the events of an XmlParser, in document order.
//
// Every view passed in is valid only for the duration of the call; a listener that keeps
// the text copies it. Views never contain a NUL byte. Calls come on the thread that runs
// XmlParser::Parse. A listener cannot stop the parse; a syntax error found after some
// events were reported makes Parse return false, and the listener must then discard what
// it built.
class XmlListener {
public:
    virtual ~XmlListener() = default;

    // A start tag "<name" was read (the name as written, prefix included).
    virtual void StartElement(std::string_view name) = 0;
    // One attribute of the element last started; the value has its entity references
    // decoded. Names may repeat.
    virtual void Attribute(std::string_view name, std::string_view value) = 0;
    // A run of character data between tags: entity references decoded, leading and
    // trailing blanks (space, tab, CR, LF) trimmed, never empty.
    virtual void Text(std::string_view chars) = 0;
    // The raw text between "<!--" and "-->" (no entity decoding).
    virtual void Comment(std::string_view text) = 0;
    // The element last started and not yet ended is closed (also for "<name/>").
    virtual void EndElement(std::string_view name) = 0;
};

}  // namespace zeph
