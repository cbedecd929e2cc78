// make_romfs_sources: the C-source pair writer. romfs.c holds one code_area
// array and one ROMNODE record per file, linked from the last file back to
// the first; romfs.h declares them and the generated search_file. Lines end
// in CR LF except the end of each data block, a lone LF.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "file_io.h"
#include "fyrnpack.h"
#include "rom_format.h"

namespace fyrnpack {

namespace {

constexpr std::size_t kReadChunk = 1u << 20;  // a multiple of 16

const char kHeader1[] =
    "#ifndef _ROMFS_H_\r\n"
    "#define _ROMFS_H_\r\n"
    "\r\n"
    "#include \"";
const char kHeader2[] =
    "\"\r\n"
    "\r\n"
    "#ifdef __cplusplus\r\n"
    "extern \"C\" {\r\n"
    "#endif\r\n"
    "\r\n"
    "typedef struct _ROMNODE ROMNODE;\r\n"
    "\r\n"
    "struct _ROMNODE\r\n"
    "{\r\n"
    "\tROMNODE *romfs_next;\t/* Link to next ROMNODE structure. */\r\n"
    "\tu_char  *romfs_name;\t/* Filename */\r\n"
    "\tu_int    romfs_size;\t/* File size. */\r\n"
    "\tcode_area *romfs_data;\t/* File contents. */\r\n"
    "};\r\n"
    "\r\n"
    "extern ROMNODE* romfs_list;\r\n"
    "\r\n"
    "\r\n"
    "u_char search_file(u_char * name, code_area ** buf, u_int * len);\t// Search a file from ROM FILE\r\n"
    "\r\n"
    "#ifdef __cplusplus\r\n"
    "}\r\n"
    "#endif\r\n"
    "\r\n"
    "#define ROMFS_PAIR_MARK ";
// After the mark's value.
const char kHeader3[] =
    "\t/* romfs.c checks that it was written with this romfs.h */\r\n"
    "\r\n"
    "#endif /* _ROMFS_H_ */\r\n";

const char kSourceHead[] =
    "/*\r\n"
    " * This file is automatically created by Fyrnpack\r\n"
    " */\r\n"
    "#include <string.h>\r\n"
    "#include \"romfs.h\"\r\n"
    "\r\n";

const char kTrailer[] =
    "\r\n"
    "\r\n"
    "\r\n"
    "/*\r\n"
    "Description  : Search a file from ROM FILE\r\n"
    "Argument     : name - file name\r\n"
    "               buf - file contents to be return\r\n"
    "               len - file length to be return\r\n"
    "Return Value : \r\n"
    "Note         : \r\n"
    "*/\r\n"
    "u_char search_file(u_char * name, code_area ** buf, u_int * len)\r\n"
    "{\r\n"
    "\tint i;\r\n"
    "\tROMNODE *romfs;\r\n"
    "\r\n"
    "\ti = 0;\r\n"
    "\r\n"
    "\tfor (romfs = romfs_list; romfs; romfs = romfs->romfs_next)\r\n"
    "\t{\r\n"
    "\t\tif (!strcmp((const char *)name, (const char *)romfs->romfs_name))\r\n"
    "\t\t{\r\n"
    "\t\t\t*len = romfs->romfs_size;\r\n"
    "\t\t\t*buf = romfs->romfs_data;\r\n"
    "\t\t\treturn ++i;\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "\r\n"
    "\treturn 0;\r\n"
    "}\r\n";

// The 256 value texts "0x00," to "0xff,", five bytes each.
struct ValueTexts {
  char text[256][5];
  ValueTexts() {
    const char hex[] = "0123456789abcdef";
    for (int v = 0; v < 256; ++v) {
      text[v][0] = '0';
      text[v][1] = 'x';
      text[v][2] = hex[v >> 4];
      text[v][3] = hex[v & 15];
      text[v][4] = ',';
    }
  }
};
const ValueTexts kValues;

// Formats `len` bytes whose first has index `index` in its file; a CR LF
// follows every byte whose index is 15 mod 16. Returns the end of the text.
char *format_values(const unsigned char *in, std::size_t len, std::uint64_t index, char *out) {
  std::size_t i = 0;
  while (i < len && (index + i) % 16 != 0) {
    std::memcpy(out, kValues.text[in[i]], 5);
    out += 5;
    if ((index + i) % 16 == 15) {
      *out++ = '\r';
      *out++ = '\n';
    }
    ++i;
  }
  for (; i + 16 <= len; i += 16) {
    for (int b = 0; b < 16; ++b) std::memcpy(out + 5 * b, kValues.text[in[i + b]], 5);
    out[80] = '\r';
    out[81] = '\n';
    out += 82;
  }
  for (; i < len; ++i) {
    std::memcpy(out, kValues.text[in[i]], 5);
    out += 5;
  }
  return out;
}

bool needs_trigraph_escape(const std::string &s, std::size_t i) {
  return s[i] == '?' && i > 0 && s[i - 1] == '?' && i + 1 < s.size() && std::strchr("=(/)'<!>-", s[i + 1]) != nullptr &&
         s[i + 1] != '\0';
}

// The entry name as the contents of a C string literal: a double quote,
// backslash or control byte becomes an escape (octal, three digits, so a
// following digit cannot join it), and the second '?' of a trigraph is
// escaped. Any other byte, including those from 0x80 on, stays as it is.
std::string c_string_contents(const std::string &name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      const char oct[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                          static_cast<char>('0' + (c & 7))};
      out.append(oct, sizeof oct);
    } else if (needs_trigraph_escape(name, i)) {
      out += "\\?";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The mark romfs.h carries and romfs.c checks, so that a pair mixed from
// two runs (say, a process killed between the two renames of a commit)
// fails to compile instead of building silently: 32 bits of FNV-1a over the
// header's text. The header depends only on the type-definition path, so a
// change of contents alone leaves romfs.h (and what includes it) as it was.
std::string mark_of(const std::string &types_path) {
  const std::string text = std::string(kHeader1) + types_path + kHeader2 + kHeader3;
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  char out[16];
  std::snprintf(out, sizeof out, "0x%08xUL", static_cast<unsigned>(h));
  return out;
}

// A path shown inside a /* */ comment: "*/" would end it early and "/*"
// makes compilers warn of a comment inside a comment, so a backslash goes
// between the two characters: "*\/" and "/\*".
std::string comment_text(const std::string &path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) {  // a terminal would act on it when the file is shown
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      continue;
    }
    if (needs_trigraph_escape(path, i)) {  // ??/ would splice the next line into the comment
      out += "\\?";
      continue;
    }
    out += path[i];
    if (i + 1 < path.size() && ((path[i] == '*' && path[i + 1] == '/') || (path[i] == '/' && path[i + 1] == '*'))) {
      out += '\\';
    }
  }
  return out;
}

// romfs.h for `types_path`, ending in the mark romfs.c checks.
std::string header_with_mark(const std::string &types_path) {
  return std::string(kHeader1) + types_path + kHeader2 + mark_of(types_path) + kHeader3;
}

}  // namespace

Outcome make_romfs_sources(const std::vector<std::string> &files, const std::string &types_path,
                           const ProgressSink &progress, const WriteOptions &options) {
  const std::size_t n = files.size();
  if (n == 0) return Outcome::failure("no input files");
  std::string error;

  Outcome outcome;
  const CheckReport check = check_inputs(files, Target::Source, options.shorten);
  detail::apply_check(check, options.strict, &outcome);
  if (!outcome.ok) return outcome;
  // romfs_size is a u_int, 32 bits on the board: as for the image, more than
  // 4 GiB of contents in all is refused before anything is written (it would
  // also be some 20 GB of C).
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    total += check.sized[k] ? check.sizes[k] : 0;
    if (total > UINT32_MAX) {
      return Outcome::failure(files[k] + ": the contents would pass 4 GiB (" + std::to_string(total) +
                              " bytes so far), more than the source's 32-bit sizes can hold");
    }
  }
  // A failure from here on keeps the warnings already found.
  const auto fail = [&outcome](std::string message) {
    outcome.ok = false;
    outcome.error = std::move(message);
    return outcome;
  };
  std::string folder = options.output_dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string header_name = folder + "romfs.h", source_name = folder + "romfs.c";
  for (const std::string &name : {header_name, source_name}) {
    const std::string input = same_file_among(name, files);
    if (!input.empty()) return fail(name + ": it is also an input (" + input + "); writing the pair would replace it");
  }

  detail::OutputFile dep;
  if (!detail::prepare_depfile(options, {header_name, source_name}, files, &dep, &error)) return fail(error);

  // Both files are written under temporary names and take their real names
  // only when both are complete, as a pair: should romfs.c fail to take its
  // name, romfs.h goes back to what it was.
  detail::OutputFile header;
  if (!header.create(header_name, options, &error)) return fail(error);
  const std::string header_text = header_with_mark(types_path);
  if (!header.write(header_text.data(), header_text.size(), &error) || !header.finish(&error)) return fail(error);

  detail::OutputFile source;
  if (!source.create(source_name, options, &error)) return fail(error);
  const std::string mark_check = "#if !defined(ROMFS_PAIR_MARK) || ROMFS_PAIR_MARK != " + mark_of(types_path) +
                                 "\r\n#error \"romfs.h was not written with this romfs.c: make the pair again\"\r\n"
                                 "#endif\r\n\r\n";
  if (!source.write(kSourceHead, sizeof kSourceHead - 1, &error) ||
      !source.write(mark_check.data(), mark_check.size(), &error)) {
    return fail(error);
  }

  std::uint64_t content_bytes = 0;
  std::uint64_t firmware_bytes = 4;  // romfs_list
  std::vector<unsigned char> in_buf(kReadChunk);
  std::vector<char> out_buf(kReadChunk * 5 + kReadChunk / 16 * 2 + 16);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string ks = std::to_string(k);
    const std::string file_head =
        "/*\r\n * File " + ks + " : " + comment_text(files[k]) + "\r\n */\r\ncode_area file" + ks + "data[] = {\r\n";
    if (!source.write(file_head.data(), file_head.size(), &error)) return fail(error);

    std::uint64_t size = 0;
    if (check.rewritten[k]) {  // a packed copy with its references rewritten
      const std::string &copy = check.copy[k];
      for (std::size_t at = 0; at < copy.size(); at += in_buf.size()) {
        const std::size_t got = std::min(in_buf.size(), copy.size() - at);
        char *end = format_values(reinterpret_cast<const unsigned char *>(copy.data()) + at, got, size, out_buf.data());
        if (!source.write(out_buf.data(), static_cast<std::size_t>(end - out_buf.data()), &error)) return fail(error);
        size += got;
      }
    }
    detail::InputFile in;
    if (!check.rewritten[k] && !in.open(files[k], &error)) return fail(error);
    for (; !check.rewritten[k];) {
      std::size_t got = 0;
      if (!in.read(in_buf.data(), in_buf.size(), &got, &error)) return fail(error);
      if (got == 0) break;
      if (size + got > check.sizes[k]) {  // grown since it was looked at: the limit above would not hold
        return fail(files[k] + ": the file changed size while the source was being written (" +
                    std::to_string(check.sizes[k]) + " bytes when checked)");
      }
      char *end = format_values(in_buf.data(), got, size, out_buf.data());
      if (!source.write(out_buf.data(), static_cast<std::size_t>(end - out_buf.data()), &error)) return fail(error);
      size += got;
    }
    in.close();
    content_bytes += size;
    // The array (one pad byte for an empty file), a 16-byte record of four
    // 32-bit fields, and the name with its NUL.
    firmware_bytes += (size == 0 ? 1 : size) + 16 + check.names[k].size() + 1;

    // An empty file still gets one value: C has no empty initialiser. Its
    // size stays 0.
    std::string entry = size == 0 ? "0x00,\n};\r\nstatic ROMNODE file" : "\n};\r\nstatic ROMNODE file";
    entry += ks + "entry = { ";
    entry += k == 0 ? std::string("0") : "&file" + std::to_string(k - 1) + "entry";
    entry += ", (u_char *)\"" + c_string_contents(check.names[k]) + "\", " + std::to_string(size) +
             ", (code_area *)file" + ks + "data };\r\n\r\n";
    if (!source.write(entry.data(), entry.size(), &error)) return fail(error);
    if (progress) progress(static_cast<int>(static_cast<double>(k) / static_cast<double>(n) * 100.0));
  }

  const std::string list = "ROMNODE* romfs_list = &file" + std::to_string(n - 1) + "entry;\r\n";
  if (!source.write(list.data(), list.size(), &error) || !source.write(kTrailer, sizeof kTrailer - 1, &error) ||
      !source.finish(&error)) {
    return fail(error);
  }
  std::vector<detail::OutputFile *> outputs = {&header, &source};
  if (!options.depfile.empty()) outputs.push_back(&dep);
  if (!detail::commit_all(outputs, &error)) return fail(error);
  for (const detail::OutputFile *o : outputs) {
    outcome.warnings.insert(outcome.warnings.end(), o->warnings().begin(), o->warnings().end());
    if (o->unchanged()) outcome.unchanged.push_back(o->target());
  }
  if (progress) progress(100);
  outcome.written = {header_name, source_name};
  outcome.files = n;
  outcome.content_bytes = content_bytes;
  outcome.firmware_bytes = firmware_bytes;
  return outcome;
}

}  // namespace fyrnpack
