#ifndef FYRNPACK_PRINTABLE_H
#define FYRNPACK_PRINTABLE_H

// Text that came from a file's bytes or a file's name, made safe to show on a
// terminal or in a window: a control character (C0 0x00-0x1F, DEL 0x7F, C1
// U+0080-U+009F) or a byte that is not part of valid UTF-8 is written as \xHH,
// one escape per byte (a C1 character gives two, e.g. \xc2\x9b). Everything
// else, including valid multi-byte UTF-8, passes unchanged, so the result is
// valid UTF-8 and stays on one line.
//
// Every message, listing or report that shows such text goes through this one
// function, so the same bytes are always shown the same way.

#include <string>
#include <string_view>

namespace fyrnpack {

std::string printable(std::string_view text);

// An entry name as a URL path component, for a link that must reach that
// entry: every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~)
// percent-encoded.
std::string url_component(std::string_view name);

}  // namespace fyrnpack

#endif
