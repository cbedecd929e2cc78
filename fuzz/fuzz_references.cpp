// libFuzzer target: the link finder behind `fyrnpack check` over arbitrary
// pages, style sheets and scripts. The first byte picks the kind of text;
// each reference found must lie on a line of the text, and what board_path
// makes of it (and of the whole input) must be a plain path: no empty, "."
// or ".." segment, at most a trailing '/'.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>

#include "check.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_references: %s\n", what);
  abort();
}

void check_path(const std::string &ref) {
  std::string path;
  if (!fyrnpack::board_path(ref, &path)) return;
  if (path.empty() || path[0] == '/') fail("a resolved path is empty or absolute");
  const std::string body = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(body.find('/', at), body.size());
    const std::string seg = body.substr(at, end - at);
    if (seg.empty() || seg == "." || seg == "..") fail("a resolved path keeps an empty, . or .. segment");
    if (end == body.size()) break;
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const fyrnpack::TextKind kinds[] = {fyrnpack::TextKind::Html, fyrnpack::TextKind::Css,
                                             fyrnpack::TextKind::Js};
  const fyrnpack::TextKind kind = kinds[data[0] % 3];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const unsigned lines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')) + 1;
  const std::set<std::string> extensions = {"htm", "html", "css", "js", "png", "gif"};
  for (const fyrnpack::Reference &r : fyrnpack::find_references(kind, text, extensions)) {
    if (r.line < 1 || r.line > lines) fail("a reference outside the text's lines");
    if (kind != fyrnpack::TextKind::Js && text.find(r.text) == std::string::npos) {
      fail("a page's or style sheet's reference is not in its text");
    }
    check_path(r.text);
  }
  check_path(text);
  return 0;
}
