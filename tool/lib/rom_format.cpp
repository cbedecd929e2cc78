/*
 * Converts between records in memory and their packed bytes, and parses an image back into a
 * report of what is wrong with it. One function loads the head of a file together with its full
 * size, and the checker takes both, so a file longer than the buffer can still be judged. The
 * checker decodes the directory record by record, then goes over the collected records again to
 * see that their contents adjoin. Damage that stops the parse ends it at once, while odd check and
 * flags values only add warnings.
 */
#include "rom_format.h"

#include <cstdio>
#include <cstring>

#include "file_io.h"

namespace fyrnpack {

namespace {

// Shifts fix the byte order whatever the host's own: 0x00012345 becomes 45 23 01 00.
void put32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t get32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// A path that ends in a separator gives an empty name.
std::string path_file_name(const std::string &path) {
  const std::string::size_type sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string rom_entry_name(const std::string &path) {
  std::string name = path_file_name(path);
  // Plain range tests keep the result independent of the locale, so the same path gives the same
  // entry name on every host.
  for (char &c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

void encode_record(const RomRecord &record, unsigned char out[kRecordSize]) {
  // Zeroing first supplies the name's NUL and its padding, as the copy below writes only the
  // name's own bytes.
  std::memset(out, 0, kRecordSize);
  put32(out + 0, record.len);
  put32(out + 4, record.start);
  out[8] = static_cast<unsigned char>(record.check);
  out[9] = static_cast<unsigned char>(record.check >> 8);
  out[10] = record.flags;
  // A longer name is cut without notice, which keeps the last byte of the field zero; callers must
  // check the length beforehand.
  const std::size_t n = record.name.size() < kMaxNameBytes ? record.name.size() : kMaxNameBytes;
  std::memcpy(out + 11, record.name.data(), n);
}

RomRecord decode_record(const unsigned char in[kRecordSize], bool *name_terminated) {
  RomRecord r;
  r.len = get32(in + 0);
  r.start = get32(in + 4);
  r.check = static_cast<std::uint16_t>(in[8] | in[9] << 8);
  r.flags = in[10];
  const unsigned char *name = in + 11;
  // The search is bounded by the field, so a name without a NUL does not run on into the next
  // record.
  const void *nul = std::memchr(name, 0, kNameField);
  *name_terminated = nul != nullptr;
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - name) : kNameField;
  r.name.assign(reinterpret_cast<const char *>(name), n);
  return r;
}

ImageReport check_rom_image(const std::vector<unsigned char> &image) { return check_rom_image(image, image.size()); }

ImageReport check_rom_image(const std::vector<unsigned char> &image, std::uint64_t file_size) {
  ImageReport report;
  report.image_size = file_size;
  // A damaged image is told by its damage alone; a sound one with odd check
  // or flags fields gets the first few of them and a count, so a large file
  // of zeros (every record's check 0) gives one line, not thousands.
  const auto done = [&report]() {
    constexpr std::size_t kShown = 5;
    if (!report.damage.empty()) {
      report.warnings.clear();
    } else if (report.warnings.size() > kShown) {
      const std::size_t more = report.warnings.size() - kShown;
      report.warnings.resize(kShown);
      report.warnings.push_back("and " + std::to_string(more) +
                                " more records with a check or flags field other "
                                "than expected");
    }
    return report;
  };
  const std::uint64_t size = file_size;
  // Only bytes both held and part of the file count. `at` never passes `have`, so the subtractions
  // below cannot wrap.
  const std::size_t have = image.size() < file_size ? image.size() : static_cast<std::size_t>(file_size);

  std::size_t at = 0;
  bool ended = false;
  while (!ended) {
    // The marker is tested before the record size, since fewer than 31 bytes may follow it. A
    // record whose len ends in 0xFFFF, such as 0x1FFFF, also starts with FF FF and would end the
    // directory here.
    if (have - at >= kEndMarkerSize && image[at] == 0xFF && image[at + 1] == 0xFF) {
      ended = true;
      break;
    }
    const std::size_t position = report.records.size();
    if (have - at < kRecordSize) {
      // Only the head was loaded, so the directory may go on beyond it. Two damage entries are
      // added, which keeps readable() false although too_long is set.
      if (have < size) {
        report.too_long = true;
        report.damage.push_back("no end marker within the first " + std::to_string(have) +
                                " bytes, more than the board's region holds");
        report.damage.push_back(over_region_text(size));
        return done();
      }
      report.damage.push_back("no end marker: the directory runs to the end of the file after " +
                              std::to_string(position) + " records");
      return done();
    }
    bool terminated = false;
    RomRecord r = decode_record(image.data() + at, &terminated);
    if (!terminated) {
      report.damage.push_back("record " + std::to_string(position + 1) + " at offset " + std::to_string(at) +
                              ": the name has no NUL within its 20 bytes");
      return done();
    }
    // Positions count from 0 and wrap at 16 bits, while messages count from 1: record 65537 is
    // expected to hold 0.
    if (r.check != static_cast<std::uint16_t>(position)) {
      report.warnings.push_back("record " + std::to_string(position + 1) + ": check field is " +
                                std::to_string(r.check) + ", expected " +
                                std::to_string(static_cast<std::uint16_t>(position)));
    }
    if (r.flags != 0) {
      report.warnings.push_back("record " + std::to_string(position + 1) + ": flags field is " +
                                std::to_string(r.flags) + ", expected 0");
    }
    report.records.push_back(std::move(r));
    at += kRecordSize;
  }

  // Contents lie back to back from the end of the directory to the end of the file.
  std::uint64_t expected = at + kEndMarkerSize;
  // With two records the contents start at 2 * 31 + 2 = 64; if the first is 100 bytes long, the
  // second must start at 164.
  for (std::size_t k = 0; k < report.records.size(); ++k) {
    const RomRecord &r = report.records[k];
    if (r.start != expected) {
      report.damage.push_back("record " + std::to_string(k + 1) + " (" + r.name + "): start is " +
                              std::to_string(r.start) + ", expected " + std::to_string(expected));
      return done();
    }
    // The sum is taken in 64 bits, as two 32-bit fields could wrap to a small value and pass.
    if (static_cast<std::uint64_t>(r.start) + r.len > size) {
      report.damage.push_back("record " + std::to_string(k + 1) + " (" + r.name + "): contents (" +
                              std::to_string(r.len) + " bytes at " + std::to_string(r.start) +
                              ") run past the end of the file (" + std::to_string(size) + " bytes)");
      return done();
    }
    expected = static_cast<std::uint64_t>(r.start) + r.len;
  }
  // No contents ran past the end, so `expected` is at most `size` and the difference below cannot
  // wrap.
  if (expected != size) {
    report.damage.push_back(std::to_string(size - expected) + " bytes follow the last file's contents");
  }
  // This entry must be added last, because told() recognises the length message by its place at
  // the end of damage.
  if (size > kRomSize) {
    report.too_long = true;
    report.damage.push_back(over_region_text(size));
  }
  return done();
}

// Call this only for an image larger than the region; the unsigned subtraction would wrap for a
// smaller one.
std::string over_region_text(std::uint64_t image_bytes) {
  return "the image is " + std::to_string(image_bytes) + " bytes, " + std::to_string(image_bytes - kRomSize) +
         " bytes more than the board's ROM region of " + std::to_string(kRomSize) + " bytes; it does not fit the flash";
}

// `k` must be a valid index into damage.
std::string ImageReport::told(std::size_t k) const {
  if (too_long && k + 1 == damage.size()) return damage[k];
  return "damaged image: " + damage[k];
}

bool read_rom_image(const std::string &path, std::vector<unsigned char> *head, std::uint64_t *file_size,
                    std::string *error, std::size_t limit) {
  detail::InputFile in;
  if (!in.open(path, error)) return false;
  const std::size_t most = limit;
  head->assign(most, 0);
  std::size_t have = 0;
  // A read may deliver fewer bytes than asked for, so only a count of zero is taken as the end of
  // the file.
  while (have < most) {
    std::size_t got = 0;
    // On this failure `head` still has its full zero-filled length and `file_size` is not set, so
    // neither may be used.
    if (!in.read(head->data() + have, most - have, &got, error)) return false;
    if (got == 0) break;
    have += got;
  }
  // Drops the unused zeros, which would otherwise be parsed as records. A buffer that was not
  // filled means the end was reached, so the count read is then the file's size.
  head->resize(have);
  // A file that grew or shrank while it was read counts as what was read.
  *file_size = have < most || in.size() < have ? have : in.size();
  return true;
}

}  // namespace fyrnpack
