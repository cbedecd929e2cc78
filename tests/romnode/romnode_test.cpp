// The board's lookup run against images the tool wrote, programmed into the
// host flash at ROM_BASE.

#include <gtest/gtest.h>

#include <cstring>

#include "fyrnpack.h"
#include "host_flash.h"
#include "rom_format.h"
#include "romnode.h"
#include "tool_fixture.h"

namespace {

constexpr std::uint32_t kUntouched = 0xDEADBEEF;

struct Found {
  uint8 position;
  uint32 address, size;
};

Found lookup(const std::string &name) {
  Found f{0, kUntouched, kUntouched};
  f.position = search_file_rom(reinterpret_cast<const uint8 *>(name.c_str()), &f.address, &f.size);
  return f;
}

const std::uint8_t *flash_at(std::uint32_t address) { return host_flash_memory() + (address - HOST_FLASH_BASE); }

class RomLookup : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    host_flash_erase();
  }

  // Writes the image with the tool and programs it into the flash.
  void program(const std::vector<std::string> &files) {
    const std::string image = path("image.rom");
    const fyrnpack::Outcome o = fyrnpack::make_rom_image(files, image, nullptr);
    ASSERT_TRUE(o.ok) << o.error;
    std::string error;
    ASSERT_TRUE(host_flash_program_file(image, &error)) << error;
  }

  void expect_found(const std::string &name, uint8 position, const Bytes &content) {
    const Found f = lookup(name);
    ASSERT_EQ(f.position, position) << name;
    ASSERT_EQ(f.size, content.size()) << name;
    ASSERT_GE(f.address, ROM_BASE) << name;
    ASSERT_LE(f.address + f.size, ROM_END) << name;
    EXPECT_EQ(Bytes(flash_at(f.address), flash_at(f.address) + f.size), content) << name;
  }
};

TEST_F(RomLookup, TwoFileExample) {
  const Bytes index = pattern_bytes(100, 3), logo = pattern_bytes(300, 4);
  program({put("Index.htm", index), put("logo.gif", logo)});
  const Found l = lookup("logo.gif");
  EXPECT_EQ(l.position, 2);
  EXPECT_EQ(l.address, 0x08004E88u);
  EXPECT_EQ(l.size, 300u);
  const Found i = lookup("index.htm");
  EXPECT_EQ(i.position, 1);
  EXPECT_EQ(i.address, 0x08004E24u);
  EXPECT_EQ(i.size, 100u);
  expect_found("logo.gif", 2, logo);
  expect_found("index.htm", 1, index);
  for (const char *absent : {"Logo.gif", "Index.htm", "logo", "", "logo.gif.bak"}) {
    const Found f = lookup(absent);
    EXPECT_EQ(f.position, 0) << absent;
    EXPECT_EQ(f.address, kUntouched) << absent;
    EXPECT_EQ(f.size, kUntouched) << absent;
  }
  EXPECT_EQ(m_WriteAddress, ROM_BASE);
}

TEST_F(RomLookup, EveryFileOfAMixedImageIsFound) {
  mkdir(path("sub").c_str(), 0755);
  const Bytes a = pattern_bytes(1000, 5), b = pattern_bytes(1, 6), c = pattern_bytes(70000, 7);
  const Bytes dup_first = text_bytes("first copy"), dup_second = text_bytes("second");
  const std::string name19 = "nineteen-bytes.html";
  program({put("A.HTM", a), put("empty", {}), put(name19, b), put("big.bin", c), put("same.txt", dup_first),
           put("sub/same.txt", dup_second), put("Last.Css", text_bytes("x"))});
  expect_found("a.htm", 1, a);
  expect_found("empty", 2, {});
  expect_found(name19, 3, b);
  expect_found("big.bin", 4, c);
  expect_found("same.txt", 5, dup_first);  // the first of two equal names
  expect_found("last.css", 7, text_bytes("x"));
  EXPECT_EQ(lookup("A.HTM").position, 0);
  EXPECT_EQ(lookup("LAST.CSS").position, 0);
  EXPECT_EQ(lookup(name19 + "x").position, 0);  // 20 bytes never match
}

TEST_F(RomLookup, SearchStopsAtTheEndMarker) {
  // The data area holds what looks like a record for "ghost": not found.
  Bytes fake(31, 0);
  std::memcpy(fake.data() + 11, "ghost", 5);
  program({put("real.htm", fake)});
  EXPECT_EQ(lookup("ghost").position, 0);
  EXPECT_EQ(lookup("real.htm").position, 1);
}

TEST_F(RomLookup, NoImageOrNoEndMarker) {
  EXPECT_EQ(lookup("index.htm").position, 0);  // erased flash reads FF FF

  // A directory of "fill" records running to the end of flash, with no end
  // marker; the last slot that straddles the end would hold "tail".
  unsigned char record[31];
  fyrnpack::RomRecord r;
  r.name = "fill";
  fyrnpack::encode_record(r, record);
  std::uint32_t at = ROM_BASE;
  for (; at + 31 <= ROM_END; at += 31) ASSERT_TRUE(host_flash_write(at, record, 31));
  r.name = "tail";
  fyrnpack::encode_record(r, record);
  ASSERT_TRUE(host_flash_write(at, record, ROM_END - at));
  EXPECT_EQ(lookup("tail").position, 0);
  EXPECT_EQ(lookup("nowhere").position, 0);
  EXPECT_EQ(lookup("fill").position, 1);
}

TEST_F(RomLookup, NameFieldWithoutNulMatchesNothing) {
  // Record 1 has 20 name bytes and no NUL; record 2 is sound.
  Bytes image(31, 0);
  std::memset(image.data() + 11, 'x', 20);
  Bytes second(31, 0);
  second[4] = 64;  // start
  std::memcpy(second.data() + 11, "ok", 2);
  image.insert(image.end(), second.begin(), second.end());
  image.push_back(0xFF);
  image.push_back(0xFF);
  ASSERT_TRUE(host_flash_program_image(image.data(), image.size()));
  EXPECT_EQ(lookup(std::string(20, 'x')).position, 0);
  EXPECT_EQ(lookup(std::string(21, 'x')).position, 0);
  EXPECT_EQ(lookup(std::string(19, 'x')).position, 0);
  EXPECT_EQ(lookup("ok").position, 2);
}

TEST_F(RomLookup, PositionsFrom255OnReport255) {
  std::vector<std::string> files;
  for (int k = 0; k < 300; ++k)
    files.push_back(put("f" + std::to_string(k), Bytes(k % 3, static_cast<unsigned char>(k))));
  program(files);
  const Bytes image = slurp(path("image.rom"));
  const fyrnpack::ImageReport report = fyrnpack::check_rom_image(image);
  ASSERT_TRUE(report.ok());
  for (int k : {0, 253, 254, 255, 256, 299}) {
    const Found f = lookup("f" + std::to_string(k));
    EXPECT_EQ(f.position, k < 254 ? k + 1 : 255) << k;
    EXPECT_EQ(f.address, ROM_BASE + report.records[k].start) << k;
    EXPECT_EQ(f.size, static_cast<std::uint32_t>(k % 3)) << k;
  }
}

// The bounds of read_from_flashbuf at the region's edges are checked in
// target/checks_romnode.cpp (host and emulated board); here the reads that
// need the whole region, and the host flash itself.
TEST(RomFlashRead, WholeRegionAndTheHostFlash) {
  host_flash_erase();
  const Bytes stored = pattern_bytes(32, 9);
  ASSERT_TRUE(host_flash_write(0x08010000, stored.data(), stored.size()));
  Bytes buf(32, 0);
  ASSERT_EQ(read_from_flashbuf(0x08010000, buf.data(), 32), 32u);
  EXPECT_EQ(buf, stored);
  Bytes whole(ROM_SIZE, 0);
  EXPECT_EQ(read_from_flashbuf(ROM_BASE, whole.data(), ROM_SIZE), ROM_SIZE);
  EXPECT_EQ(read_from_flashbuf(ROM_BASE, whole.data(), ROM_SIZE + 1), 0u);

  // The host flash itself: whole-region programming and its limits.
  const Bytes too_big(ROM_SIZE + 1, 0);
  EXPECT_FALSE(host_flash_program_image(too_big.data(), too_big.size()));
  EXPECT_EQ(Bytes(flash_at(0x08010000), flash_at(0x08010000) + 32), stored);
  EXPECT_FALSE(host_flash_write(0x0801FFFF, stored.data(), 2));
  EXPECT_FALSE(host_flash_write(HOST_FLASH_BASE - 1, stored.data(), 1));
  const unsigned char one = 0x42;
  ASSERT_TRUE(host_flash_program_image(&one, 1));
  EXPECT_EQ(*flash_at(ROM_BASE), 0x42);
  EXPECT_EQ(*flash_at(0x08010000), 0xFF);  // the rest of the region is erased
  EXPECT_EQ(*flash_at(HOST_FLASH_BASE), 0xFF);

  Bytes untouched(4, 0x11);
  flash_read(0x08010000, untouched.data(), 0);
  flash_read(0x08010000, untouched.data(), -5);
  EXPECT_EQ(untouched, Bytes(4, 0x11));
}

}  // namespace
