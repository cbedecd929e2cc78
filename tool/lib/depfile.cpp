// write_depfile: the dependency file Make and Ninja read to rerun a packing
// step exactly when one of its inputs changes.

#include <set>

#include "file_io.h"
#include "fyrnpack.h"

namespace fyrnpack {

namespace {

// Make's escapes, which Ninja's depfile reader understands too: a blank or
// '#' behind a backslash, '$' doubled. A line end cannot be written at all.
bool escape(const std::string &path, std::string *out) {
  for (char c : path) {
    if (c == '\n' || c == '\r') return false;
    if (c == ' ' || c == '\t' || c == '#') *out += '\\';
    if (c == '$') *out += '$';
    *out += c;
  }
  return true;
}

}  // namespace

Outcome write_depfile(const std::string &path, const std::vector<std::string> &targets,
                      const std::vector<std::string> &inputs) {
  Outcome outcome;
  auto fail = [&outcome](std::string error) {
    outcome.ok = false;
    outcome.error = std::move(error);
    return outcome;
  };
  std::string text;
  for (const std::string &t : targets) {
    if (!text.empty()) text += ' ';
    if (!escape(t, &text)) return fail(path + ": the output name " + t + " holds a line end; no depfile can name it");
  }
  text += ':';
  std::set<std::string> seen;
  for (const std::string &in : inputs) {
    if (!seen.insert(in).second) continue;
    std::string escaped;
    if (!escape(in, &escaped)) return fail(path + ": the input name " + in + " holds a line end; no depfile can name it");
    text += " \\\n  " + escaped;
  }
  text += '\n';

  std::string error;
  detail::OutputFile out;
  if (!out.create(path, &error) || !out.write(text.data(), text.size(), &error) || !out.commit(&error)) {
    return fail(error);
  }
  return outcome;
}

}  // namespace fyrnpack
