/*
 * Turns a block of bytes at a base address into Intel HEX or S-record text, and reads such text
 * back. Reading starts by telling the form from the contents. A raw image is copied as it is,
 * while text is cut into numbered lines and handed to the decoder for its form. Both decoders
 * check a record completely before using it, gather the data by address in a shared collector, and
 * join that into one block once the end record has been seen. The encoders keep no state between
 * calls and cannot report failure.
 */
#include "flash_formats.h"

#include <algorithm>
#include <cstdio>

namespace fyrnpack {

namespace {

constexpr std::size_t kLineBytes = 16;
const char kHexDigits[] = "0123456789ABCDEF";

void put_hex(std::string *out, unsigned byte) {
  out->push_back(kHexDigits[(byte >> 4) & 0xF]);
  out->push_back(kHexDigits[byte & 0xF]);
}

// Pads to at least eight digits and grows for larger values: 0x100 gives "0x00000100". The longest
// result, "0x" with 16 digits and the terminator, is 19 characters, so the buffer holds it.
std::string hex_address(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
  return text;
}

// One line of a text form, its hex pairs turned into bytes.
bool hex_bytes(const std::string &line, std::size_t from, std::vector<unsigned char> *bytes) {
  // The caller must have checked that the line has at least `from` characters, because the
  // subtraction is unsigned. An odd number of digits fails before `bytes` is touched; a bad digit
  // further on leaves it partly filled.
  if ((line.size() - from) % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = from; i < line.size(); i += 2) {
    int v = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = line[j];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return false;
      v = v * 16 + d;
    }
    bytes->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

// The file cut into lines, a CR before each LF dropped and empty lines kept
// out; `numbers` holds each kept line's 1-based number for messages.
void split_lines(const std::vector<unsigned char> &file, std::vector<std::string> *lines,
                 std::vector<std::size_t> *numbers) {
  std::size_t number = 1;
  std::string current;
  // Runs before `number` is advanced, so a kept line is recorded under its own number. Dropped
  // empty lines still count: in "a\n\nb" the kept lines are 1 and 3.
  auto flush = [&]() {
    if (!current.empty() && current.back() == '\r') current.pop_back();
    if (!current.empty()) {
      lines->push_back(current);
      numbers->push_back(number);
    }
    current.clear();
  };
  for (unsigned char c : file) {
    if (c == '\n') {
      flush();
      ++number;
    } else {
      current.push_back(static_cast<char>(c));
    }
  }
  // The last line may lack its LF; without this call it would be lost.
  flush();
}

// Bytes at addresses, gathered line by line and joined into one run.
class Runs {
 public:
  // Extends the last run when the new bytes follow directly on it, so a file written in ascending
  // order stays a single run however many lines it has. Anything else opens a new run, and
  // overlaps and gaps are left for join to find.
  void add(std::uint64_t address, const unsigned char *data, std::size_t n) {
    // An empty record must not open a run: its address could lie far from the data and join would
    // then report a gap.
    if (n == 0) return;
    if (!runs_.empty() && runs_.back().address + runs_.back().data.size() == address) {
      runs_.back().data.insert(runs_.back().data.end(), data, data + n);
    } else {
      runs_.push_back({address, std::vector<unsigned char>(data, data + n)});
    }
  }
  // Sorts the runs by address, so records may come in any order, then demands that each begins
  // exactly where the previous one ended. After a run of 16 bytes at 0x100, `end` is 0x110: a run
  // at 0x108 overlaps, one at 0x120 leaves a gap, one at 0x110 is appended. `image` is filled
  // along the way, so its contents mean something only when this returns true.
  bool join(FlashImage *image, std::string *error) {
    if (runs_.empty()) {
      *error = "no data records";
      return false;
    }
    std::stable_sort(runs_.begin(), runs_.end(), [](const Run &a, const Run &b) { return a.address < b.address; });
    image->base = static_cast<std::uint32_t>(runs_[0].address);
    image->data.clear();
    std::uint64_t end = runs_[0].address;
    for (const Run &r : runs_) {
      if (r.address < end) {
        *error = "bytes at " + hex_address(r.address) + " are given twice";
        return false;
      }
      if (r.address > end) {
        *error = "the data is not one run: nothing from " + hex_address(end) + " to " + hex_address(r.address);
        return false;
      }
      image->data.insert(image->data.end(), r.data.begin(), r.data.end());
      end = r.address + r.data.size();
    }
    return true;
  }

 private:
  struct Run {
    std::uint64_t address;
    std::vector<unsigned char> data;
  };
  // In order of arrival until join sorts them; none is empty, since add drops zero-length data.
  std::vector<Run> runs_;
};

bool decode_ihex(const std::vector<std::string> &lines, const std::vector<std::size_t> &numbers, FlashImage *image,
                 std::string *error) {
  Runs runs;
  std::uint64_t upper = 0;  // from an 02 (segment << 4) or 04 (linear << 16) record
  bool ended = false;
  std::vector<unsigned char> b;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string at = "line " + std::to_string(numbers[i]) + ": ";
    // Blank lines after the end record pass, because split_lines has already removed them.
    if (ended) {
      *error = at + "text after the end-of-file record";
      return false;
    }
    const std::string &line = lines[i];
    // Indexing line[0] relies on split_lines keeping no empty line. The 5 is the count byte, two
    // offset bytes, the type and the checksum, so once the size matches b[0], every later read of
    // `b` is in range.
    if (line[0] != ':' || !hex_bytes(line, 1, &b) || b.size() < 5 || b.size() != 5u + b[0]) {
      *error = at + "not an Intel HEX record";
      return false;
    }
    // The checksum byte is part of this sum and brings the low byte to zero: in ":020000040800F2"
    // the first bytes add up to 0x0E, and 0x0E + 0xF2 = 0x100.
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    if ((sum & 0xFF) != 0) {
      *error = at + "checksum does not match";
      return false;
    }
    const std::size_t n = b[0];
    const std::uint32_t offset = static_cast<std::uint32_t>(b[1] << 8 | b[2]);
    const unsigned type = b[3];
    const unsigned char *data = b.data() + 4;
    switch (type) {
      case 0x00:  // data
        // Ending exactly on the boundary is allowed: offset 0xFFF8 takes 8 bytes but not 9.
        if (offset + n > 0x10000) {
          *error = at + "data record runs past the end of its 64 KiB segment";
          return false;
        }
        runs.add(upper + offset, data, n);
        break;
      case 0x01:  // end of file
        if (n != 0) {
          *error = at + "end-of-file record carries data";
          return false;
        }
        ended = true;
        break;
      case 0x02:  // extended segment address
      case 0x04:  // extended linear address
        if (n != 2) {
          *error = at + "address record is not 2 bytes long";
          return false;
        }
        // Holds for all data records until the next address record. The value 0x1000 gives 0x10000
        // from type 02 and 0x10000000 from type 04. Widening before the shift keeps values from
        // 0x8000 up out of the sign bit of an int.
        upper = static_cast<std::uint64_t>(data[0] << 8 | data[1]) << (type == 0x02 ? 4 : 16);
        break;
      case 0x03:  // start segment address
      case 0x05:  // start linear address: where to run, not data
        if (n != 4) {
          *error = at + "start address record is not 4 bytes long";
          return false;
        }
        // The start address is checked for length and then dropped, as FlashImage has no place for
        // it.
        break;
      default: *error = at + "unknown record type " + std::to_string(type); return false;
    }
  }
  if (!ended) {
    *error = "no end-of-file record";
    return false;
  }
  if (!runs.join(image, error)) return false;
  image->format = ImageFormat::ihex;
  return true;
}

bool decode_srec(const std::vector<std::string> &lines, const std::vector<std::size_t> &numbers, FlashImage *image,
                 std::string *error) {
  Runs runs;
  bool ended = false;
  std::uint64_t data_records = 0;
  std::vector<unsigned char> b;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string at = "line " + std::to_string(numbers[i]) + ": ";
    if (ended) {
      *error = at + "text after the end record";
      return false;
    }
    const std::string &line = lines[i];
    // Here the count byte covers everything after itself, address and checksum included, hence 1 +
    // b[0] where Intel HEX needs 5 + b[0].
    if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || !hex_bytes(line, 2, &b) ||
        b.size() < 2 || b.size() != 1u + b[0]) {
      *error = at + "not an S-record";
      return false;
    }
    unsigned sum = 0;
    // The sum leaves out the last byte, which is the checksum it is compared with.
    for (std::size_t j = 0; j + 1 < b.size(); ++j) sum += b[j];
    if (((~sum) & 0xFF) != b.back()) {
      *error = at + "checksum does not match";
      return false;
    }
    const int type = line[1] - '0';
    // Indexed by the digit after 'S'. The 0 for S4 is a placeholder, since that type is refused
    // just below.
    static const std::size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const std::size_t alen = kAddressBytes[type];
    if (type == 4 || b.size() < 2 + alen) {
      *error = at + (type == 4 ? "S4 is not a record type" : "record too short for its address");
      return false;
    }
    std::uint64_t address = 0;
    for (std::size_t j = 0; j < alen; ++j) address = address << 8 | b[1 + j];
    const unsigned char *data = b.data() + 1 + alen;
    const std::size_t n = b.size() - 2 - alen;
    // S0 matches none of these branches: its text has passed the checks above and is otherwise
    // ignored.
    if (type >= 1 && type <= 3) {
      runs.add(address, data, n);
      ++data_records;
    } else if (type == 5 || type == 6) {
      // The count is compared with the data records seen so far, cut to the width of the field:
      // after 70000 records an S5 must say 4464, which is 70000 - 65536.
      if (n != 0 || address != (data_records & (type == 5 ? 0xFFFF : 0xFFFFFF))) {
        *error = at + "record count says " + std::to_string(address) + ", there were " + std::to_string(data_records);
        return false;
      }
    } else if (type >= 7) {
      ended = true;
    }
  }
  if (!ended) {
    *error = "no end record (S7, S8 or S9)";
    return false;
  }
  if (!runs.join(image, error)) return false;
  image->format = ImageFormat::srec;
  return true;
}

}  // namespace

// Names match exactly, case included, and `*format` keeps its value when the name is unknown.
bool parse_image_format(const std::string &name, ImageFormat *format) {
  if (name == "bin") *format = ImageFormat::bin;
  else if (name == "ihex") *format = ImageFormat::ihex;
  else if (name == "srec") *format = ImageFormat::srec;
  else return false;
  return true;
}

const char *image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::ihex: return "ihex";
    case ImageFormat::srec: return "srec";
    default: return "bin";
  }
}

std::string encode_ihex(const std::vector<unsigned char> &data, std::uint32_t base) {
  std::string out;
  // A full data line is 44 characters: colon, 2 for the count, 4 for the offset, 2 for the type,
  // 32 for the data, 2 for the checksum and the LF. This is just a size hint; the string grows if
  // more is needed.
  out.reserve(data.size() / kLineBytes * 44 + 64);
  // No upper half of an address equals -1, so the first pass writes an address record even when
  // that half is 0.
  long upper = -1;
  for (std::size_t off = 0; off < data.size();) {
    const std::uint32_t address = static_cast<std::uint32_t>(base + off);
    if (static_cast<long>(address >> 16) != upper) {
      upper = address >> 16;
      const unsigned hi = (address >> 24) & 0xFF, lo = (address >> 16) & 0xFF;
      out += ":02000004";
      put_hex(&out, hi);
      put_hex(&out, lo);
      // For 0x0800 the sum is 2 + 4 + 8 + 0 = 0x0E and the checksum 0xF2. The outer mask turns
      // 0x100 into 00 when the low byte of the sum is already zero.
      put_hex(&out, (0x100 - ((2 + 4 + hi + lo) & 0xFF)) & 0xFF);
      out += '\n';
    }
    // A line never crosses a 64 KiB boundary: its 16-bit offset would wrap.
    const std::size_t room = 0x10000 - (address & 0xFFFF);
    // At address 0x0800FFF8 `room` is 8, so a short line is written and the next pass, at
    // 0x08010000, starts with a new address record.
    const std::size_t n = std::min({kLineBytes, data.size() - off, room});
    // The record type also belongs in the sum, but for data it is 00 and adds nothing.
    unsigned sum = static_cast<unsigned>(n) + ((address >> 8) & 0xFF) + (address & 0xFF);
    out += ':';
    put_hex(&out, static_cast<unsigned>(n));
    put_hex(&out, (address >> 8) & 0xFF);
    put_hex(&out, address & 0xFF);
    out += "00";
    for (std::size_t i = 0; i < n; ++i) {
      put_hex(&out, data[off + i]);
      sum += data[off + i];
    }
    put_hex(&out, (0x100 - (sum & 0xFF)) & 0xFF);
    out += '\n';
    off += n;
  }
  out += ":00000001FF\n";
  return out;
}

std::string encode_srec(const std::vector<unsigned char> &data, std::uint32_t base, const std::string &header) {
  std::string out;
  out.reserve(data.size() / kLineBytes * 48 + 128);
  // count, address and data bytes, then the ones' complement of their sum.
  auto record = [&out](char type, std::uint32_t address, std::size_t alen, const unsigned char *bytes, std::size_t n) {
    out += 'S';
    out += type;
    // The count includes the checksum byte, hence the 1, and is itself the first byte summed. The
    // end record has 4 + 0 + 1 = 5, so its checksum is 0xFA.
    unsigned sum = static_cast<unsigned>(alen + n + 1);
    put_hex(&out, sum);
    for (std::size_t i = alen; i-- > 0;) {
      const unsigned v = (address >> (8 * i)) & 0xFF;
      put_hex(&out, v);
      sum += v;
    }
    for (std::size_t i = 0; i < n; ++i) {
      put_hex(&out, bytes[i]);
      sum += bytes[i];
    }
    put_hex(&out, ~sum & 0xFF);
    out += '\n';
  };
  // Cutting the header to 64 bytes keeps its count, at most 2 + 64 + 1 = 67, within the one byte
  // the record has for it.
  const std::size_t hlen = std::min<std::size_t>(header.size(), 64);
  record('0', 0, 2, reinterpret_cast<const unsigned char *>(header.data()), hlen);
  std::size_t lines = 0;
  for (std::size_t off = 0; off < data.size(); off += kLineBytes, ++lines) {
    record('3', static_cast<std::uint32_t>(base + off), 4, data.data() + off, std::min(kLineBytes, data.size() - off));
  }
  // At 16 bytes a line, 0xFFFF lines hold 16 bytes less than 1 MiB; from 1 MiB on the count needs
  // the wider S6, and beyond 24 bits no count is written.
  if (lines <= 0xFFFF) record('5', static_cast<std::uint32_t>(lines), 2, nullptr, 0);
  else if (lines <= 0xFFFFFF) record('6', static_cast<std::uint32_t>(lines), 3, nullptr, 0);
  record('7', 0, 4, nullptr, 0);
  return out;
}

ImageFormat flash_form_of(const std::vector<unsigned char> &file) {
  // A single byte outside printable ASCII, CR and LF, even a tab, makes the whole file a raw
  // image.
  const bool text = !file.empty() && std::all_of(file.begin(), file.end(), [](unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r';
  });
  // Empty lines before the first record do not make a text
  // file raw: the first record is what tells.
  std::size_t first = 0;
  while (first < file.size() && (file[first] == '\n' || file[first] == '\r')) ++first;
  // Has to come before file[first] is read: a file of nothing but line ends leaves `first` at the
  // end.
  if (!text || first == file.size()) return ImageFormat::bin;
  if (file[first] == ':') return ImageFormat::ihex;
  if (first + 1 < file.size() && file[first] == 'S' && file[first + 1] >= '0' && file[first + 1] <= '9') {
    return ImageFormat::srec;
  }
  return ImageFormat::bin;
}

bool decode_flash_image(const std::vector<unsigned char> &file, FlashImage *image, std::string *error) {
  const ImageFormat form = flash_form_of(file);
  // Raw contents cannot fail to decode: even an empty file gives true, with no data, and `*error`
  // is left alone.
  if (form == ImageFormat::bin) {
    image->format = ImageFormat::bin;
    image->base = 0;
    image->data = file;
    return true;
  }
  std::vector<std::string> lines;
  std::vector<std::size_t> numbers;
  split_lines(file, &lines, &numbers);
  return form == ImageFormat::ihex ? decode_ihex(lines, numbers, image, error)
                                   : decode_srec(lines, numbers, image, error);
}

}  // namespace fyrnpack
