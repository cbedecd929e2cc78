// libFuzzer target: the link finder behind `fyrnpack check` over arbitrary
// pages, style sheets and scripts. The first byte picks the kind of text;
// each reference found must lie on a line of the text and stand at its
// offset, and what board_name makes of it (and of the whole input) must be
// an entry name the image could hold: lower case, no '/', under 20 bytes.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>

#include "check.h"
#include "webname.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_references: %s\n", what);
  abort();
}

void check_path(const std::string &ref) {
  int result = 0;
  std::string name;
  if (!fyrnpack::board_name(ref, &result, &name)) return;
  if (result == WEB_NAME_BAD || result == WEB_NAME_LONG) {
    if (!name.empty()) fail("a refused reference still names an entry");
    return;
  }
  if (result == WEB_NAME_INDEX && name != "index.htm") fail("a folder is not its index");
  if (result != WEB_NAME_FILE && result != WEB_NAME_INDEX) fail("an unknown result");
  if (name.empty() || name.size() >= WEB_NAME_SIZE || name.find('/') != std::string::npos) {
    fail("an entry name is empty, too long or holds a '/'");
  }
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') fail("an entry name keeps a capital");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const fyrnpack::TextKind kinds[] = {fyrnpack::TextKind::Html, fyrnpack::TextKind::Css, fyrnpack::TextKind::Js};
  const fyrnpack::TextKind kind = kinds[data[0] % 3];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const unsigned lines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')) + 1;
  const std::set<std::string> extensions = {"htm", "html", "css", "js", "png", "gif"};
  for (const fyrnpack::Reference &r : fyrnpack::find_references(kind, text, extensions)) {
    if (r.line < 1 || r.line > lines) fail("a reference outside the text's lines");
    if (r.offset > text.size() || r.length > text.size() - r.offset) fail("a reference past the text's end");
    // Only a script's escapes make the text differ from the bytes it stands in.
    if (text.compare(r.offset, r.length, r.text) != 0 &&
        (kind == fyrnpack::TextKind::Css || text.substr(r.offset, r.length).find('\\') == std::string::npos)) {
      fail("a reference is not at its offset");
    }
    check_path(r.text);
  }
  check_path(text);
  return 0;
}
