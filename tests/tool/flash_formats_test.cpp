// Intel HEX and S-record images, checked against binutils' objcopy as an
// independent reader, and the dependency file.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "flash_formats.h"
#include "fyrnpack.h"
#include "rom_format.h"
#include "tool_fixture.h"

namespace {

using fyrnpack::FlashImage;
using fyrnpack::ImageFormat;

std::string read_text(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Output of a shell command, or "" when it fails.
std::string shell(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : "";
}

using FlashFormats = ScratchDir;

// Sizes around a line (16), the 64 KiB boundary at 0x08010000 and an image
// that ends exactly on it; objcopy turns each text form back into the raw
// image and reports where its first byte goes.
TEST_F(FlashFormats, ObjcopyReadsBackTheRawImageAtRomBase) {
  const std::size_t to_boundary = 0x08010000u - fyrnpack::kRomBase;
  const std::size_t header = 31 + 2;
  for (std::size_t content : {std::size_t{1}, std::size_t{16}, std::size_t{17}, to_boundary - header,
                              to_boundary - header + 1, std::size_t{70000}}) {
    SCOPED_TRACE(content);
    const std::string in = put("page.htm", pattern_bytes(content, 3));
    for (const auto &[format, name] : {std::pair{ImageFormat::bin, "a.rom"}, std::pair{ImageFormat::ihex, "a.hex"},
                                       std::pair{ImageFormat::srec, "a.s19"}}) {
      fyrnpack::WriteOptions options;
      options.format = format;
      ASSERT_TRUE(fyrnpack::make_rom_image({in}, path(name), nullptr, options).ok);
    }
    const Bytes raw = slurp(path("a.rom"));
    for (const char *form : {"ihex", "srec"}) {
      SCOPED_TRACE(form);
      const std::string text = path(std::string("a.") + (form[0] == 'i' ? "hex" : "s19"));
      ASSERT_EQ(
          std::system(
              ("objcopy -I " + std::string(form) + " -O binary '" + text + "' '" + path("back.bin") + "'").c_str()),
          0);
      EXPECT_EQ(slurp(path("back.bin")), raw);
      // objdump lists the sections objcopy's reader made; the first begins at ROM_BASE.
      const std::string sections = shell("objdump -h -I " + std::string(form) + " '" + text + "'");
      EXPECT_NE(sections.find(" 08004de4 "), std::string::npos) << sections;

      FlashImage back;
      std::string error;
      ASSERT_TRUE(fyrnpack::decode_flash_image(slurp(text), &back, &error)) << error;
      EXPECT_EQ(back.base, fyrnpack::kRomBase);
      EXPECT_EQ(back.data, raw);
    }
  }
}

// Text made by objcopy itself (CR LF line ends, a start-address record) reads too.
TEST_F(FlashFormats, ReadsWhatObjcopyWrites) {
  put("x.rom", pattern_bytes(5000, 9));
  for (const char *form : {"ihex", "srec"}) {
    ASSERT_EQ(std::system(("objcopy -I binary -O " + std::string(form) + " --change-addresses 0x08004de4 '" +
                           path("x.rom") + "' '" + path("x.txt") + "'")
                              .c_str()),
              0);
    FlashImage back;
    std::string error;
    ASSERT_TRUE(fyrnpack::decode_flash_image(slurp(path("x.txt")), &back, &error)) << form << ": " << error;
    EXPECT_EQ(back.base, fyrnpack::kRomBase);
    EXPECT_EQ(back.data, slurp(path("x.rom")));
    EXPECT_EQ(back.format, form[0] == 'i' ? ImageFormat::ihex : ImageFormat::srec);
  }
}

TEST(FlashFormatsDecode, RefusesDamagedText) {
  const std::vector<unsigned char> data = pattern_bytes(40, 1);
  const std::string hex = fyrnpack::encode_ihex(data, 0x08004DE4);
  const std::string srec = fyrnpack::encode_srec(data, 0x08004DE4, "t.s19");
  auto replace = [](std::string s, const std::string &from, const std::string &to) {
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // Line 1 sets the upper address, lines 2 to 4 hold the data.
  const std::size_t line2 = hex.find('\n') + 1, line3 = hex.find('\n', line2) + 1, line4 = hex.find('\n', line3) + 1;
  struct Case {
    const char *what;
    std::string text;
    const char *error;
  } cases[] = {
      {"checksum", replace(hex, ":104DE400", ":104DE401"), "checksum"},
      {"no end", replace(hex, ":00000001FF\n", ""), "no end-of-file"},
      {"after end", hex + ":00000001FF\n", "after the end"},
      {"line given twice", hex.substr(0, line3) + hex.substr(line2), "given twice"},
      {"gap", hex.substr(0, line3) + hex.substr(line4), "not one run"},
      {"not a record", replace(hex, ":00000001FF", ":0000001FF"), "not an Intel HEX record"},
      {"unknown type", ":00000007F9\n:00000001FF\n", "unknown record type"},
      {"no data", ":00000001FF\n", "no data"},
      {"srec checksum", replace(srec, "S31508004DE4", "S31508004DE5"), "checksum"},
      {"srec no end", replace(srec, "S70500000000FA\n", ""), "no end record"},
      {"srec count", replace(srec, "S5030003F9", "S5030004F8"), "record count"},
      {"srec S4", "S4030000FC\n", "S4"},
  };
  for (const Case &c : cases) {
    FlashImage out;
    std::string error;
    EXPECT_FALSE(fyrnpack::decode_flash_image(Bytes(c.text.begin(), c.text.end()), &out, &error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
  // A raw image is anything that is not such text: it always holds NUL bytes.
  FlashImage raw;
  std::string error;
  const Bytes colon = {':', 0, 0, 0};
  ASSERT_TRUE(fyrnpack::decode_flash_image(colon, &raw, &error));
  EXPECT_EQ(raw.format, ImageFormat::bin);
  EXPECT_EQ(raw.data, colon);
}

using Depfile = ScratchDir;

TEST_F(Depfile, NamesEveryInputOnceWithMakeEscapes) {
  const fyrnpack::Outcome o =
      fyrnpack::write_depfile(path("out.d"), {"/b/out.hex"}, {"/s/a b.htm", "/s/$x#1.css", "/s/a b.htm", "/s/dir"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(read_text(path("out.d")), "/b/out.hex: \\\n  /s/a\\ b.htm \\\n  /s/$$x\\#1.css \\\n  /s/dir\n");

  // A line end cannot be escaped: refused, and the earlier depfile stays.
  const fyrnpack::Outcome bad = fyrnpack::write_depfile(path("out.d"), {"/b/out.hex"}, {"/s/a\nb"});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(read_text(path("out.d")).find("/s/dir"), std::string::npos);
}

// GNU make reads the depfile, blanks and all: a changed input reruns the
// step, an unchanged one does not.
TEST_F(Depfile, MakeRerunsOnlyWhenAnInputChanges) {
  put("a b.htm", text_bytes("a"));
  put("c.css", text_bytes("c"));
  const std::string out = path("site.hex"), dep = path("site.d");
  ASSERT_TRUE(fyrnpack::write_depfile(dep, {out}, {path("a b.htm"), path("c.css")}).ok);
  std::ofstream(path("Makefile")) << out << ":\n\techo built >> " << path("log") << "; touch $@\n-include " << dep
                                  << "\n";
  const std::string make = "make -s -C '" + dir_ + "' '" + out + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(std::system(make.c_str()), 0);
  EXPECT_EQ(read_text(path("log")), "built\n");
  ASSERT_EQ(std::system(("touch -d '+2 seconds' '" + path("c.css") + "'").c_str()), 0);
  ASSERT_EQ(std::system(make.c_str()), 0);
  EXPECT_EQ(read_text(path("log")), "built\nbuilt\n");
}

}  // namespace
