// make_rom_image: the binary ROM image writer.

#include <cstdint>
#include <vector>

#include "check.h"
#include "file_io.h"
#include "flash_formats.h"
#include "fyrnpack.h"
#include "rom_format.h"

namespace fyrnpack {

namespace {

void report(const ProgressSink &progress, int percent) {
  if (progress) progress(percent);
}

// Collects the image in memory for the text forms, which need every byte
// before they can be written; the same calls as OutputFile.
class MemorySink {
 public:
  bool write(const void *data, std::size_t len, std::string *) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    bytes.insert(bytes.end(), p, p + len);
    return true;
  }
  bool copy_from(detail::InputFile &in, std::uint64_t len, std::uint64_t *copied, std::string *error) {
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(len));
    *copied = 0;
    while (*copied < len) {
      std::size_t got = 0;
      if (!in.read(bytes.data() + at + *copied, static_cast<std::size_t>(len - *copied), &got, error)) return false;
      if (got == 0) break;
      *copied += got;
    }
    bytes.resize(at + static_cast<std::size_t>(*copied));
    return true;
  }
  std::vector<unsigned char> bytes;
};

// The directory, the end marker and every file's contents into `out`.
template <typename Sink>
bool write_image(const std::vector<std::string> &files, const std::vector<RomRecord> &records, const CheckReport &check,
                 const ProgressSink &progress, Sink &out, std::string *error) {
  const std::size_t n = files.size();
  unsigned char record[kRecordSize];
  for (const RomRecord &r : records) {
    encode_record(r, record);
    if (!out.write(record, sizeof record, error)) return false;
  }
  const unsigned char end_marker[kEndMarkerSize] = {0xFF, 0xFF};
  if (!out.write(end_marker, sizeof end_marker, error)) return false;

  // Data pass: each file again, checked against the size its record holds.
  for (std::size_t k = 0; k < n; ++k) {
    if (check.rewritten[k]) {  // a packed copy with its references rewritten
      if (!out.write(check.copy[k].data(), check.copy[k].size(), error)) return false;
      report(progress, static_cast<int>(static_cast<double>(k) / static_cast<double>(n) * 100.0));
      continue;
    }
    detail::InputFile in;
    if (!in.reopen(files[k], error)) return false;
    std::uint64_t copied = 0;
    if (in.size() == records[k].len && !out.copy_from(in, records[k].len, &copied, error)) return false;
    if (in.size() != records[k].len || copied != records[k].len) {
      *error = files[k] + ": the file changed size while the image was being written (" +
               std::to_string(records[k].len) + " bytes in the directory)";
      return false;
    }
    report(progress, static_cast<int>(static_cast<double>(k) / static_cast<double>(n) * 100.0));
  }
  return true;
}

}  // namespace

Outcome make_rom_image(const std::vector<std::string> &files, const std::string &output, const ProgressSink &progress,
                       const WriteOptions &options) {
  const std::size_t n = files.size();
  if (n == 0) return Outcome::failure("no input files");
  const std::string input = same_file_among(output, files);
  if (!input.empty()) {
    return Outcome::failure(output + ": it is also an input (" + input + "); writing the image would replace it");
  }

  CheckReport check = check_inputs(files, Target::Image, options.shorten);
  for (Problem &p : check.problems) {
    if (p.kind == Problem::Kind::OverRegion) p.text = output + ": " + p.text;
  }
  Outcome outcome;
  detail::apply_check(check, options.strict, &outcome);
  if (!outcome.ok) return outcome;
  // A failure from here on keeps the warnings already found.
  const auto fail = [&outcome](std::string error) {
    outcome.ok = false;
    outcome.error = std::move(error);
    return outcome;
  };

  // Directory pass: every name and size is known, and every refusal made,
  // before anything is written.
  std::vector<RomRecord> records(n);
  std::uint64_t offset = kRecordSize * static_cast<std::uint64_t>(n) + kEndMarkerSize;
  std::string error;
  for (std::size_t k = 0; k < n; ++k) {
    RomRecord &r = records[k];
    r.name = check.names[k];  // its length was checked above
    // The size alone is needed here, as the check took it; the contents are
    // read in the data pass, where an unreadable file still fails the run
    // before the output is replaced. A file the check could not size fails
    // here, at its place in the run.
    std::uint64_t size = check.packed_size(k);
    if (!check.sized[k] && !detail::regular_file_size(files[k], &size, &error)) return fail(error);
    if ((size & 0xFFFF) == 0xFFFF) {  // a file that appeared since the check
      return fail(files[k] + ": its size of " + std::to_string(size) +
                  " bytes would read as the end marker (FF FF), so it and every later file "
                  "could not be found");
    }
    if (offset + size > UINT32_MAX) {
      return fail(files[k] + ": the image would pass 4 GiB, more than its 32-bit offsets can address");
    }
    r.len = static_cast<std::uint32_t>(size);
    r.start = static_cast<std::uint32_t>(offset);
    r.check = static_cast<std::uint16_t>(k);
    r.flags = 0;
    offset += size;
  }
  const std::uint64_t image_size = offset;

  if (options.format != ImageFormat::bin && kRomBase + image_size > UINT32_MAX) {
    return fail(output +
                ": placed at ROM_BASE the image would pass the end of the 32-bit address space, "
                "which Intel HEX and S-records cannot address");
  }

  // The depfile and the output are created (and a missing folder found)
  // before any input is read; neither replaces anything until both are done.
  detail::OutputFile dep;
  if (!detail::prepare_depfile(options, {output}, files, &dep, &error)) return fail(error);
  detail::OutputFile out;
  if (!out.create(output, options, &error)) return fail(error);
  if (options.format == ImageFormat::bin) {
    if (!write_image(files, records, check, progress, out, &error)) return fail(error);
  } else {
    MemorySink memory;
    memory.bytes.reserve(static_cast<std::size_t>(image_size));
    if (!write_image(files, records, check, progress, memory, &error)) return fail(error);
    const std::string text = options.format == ImageFormat::ihex
                                 ? encode_ihex(memory.bytes, kRomBase)
                                 : encode_srec(memory.bytes, kRomBase, path_file_name(output));
    if (!out.write(text.data(), text.size(), &error)) return fail(error);
  }

  std::vector<detail::OutputFile *> outputs = {&out};
  if (!options.depfile.empty()) outputs.push_back(&dep);
  if (!detail::commit_all(outputs, &error)) return fail(error);
  for (const detail::OutputFile *o : outputs) {
    outcome.warnings.insert(outcome.warnings.end(), o->warnings().begin(), o->warnings().end());
    if (o->unchanged()) outcome.unchanged.push_back(o->target());
  }
  outcome.written = {output};
  outcome.files = n;
  outcome.content_bytes = image_size - (kRecordSize * static_cast<std::uint64_t>(n) + kEndMarkerSize);
  outcome.image_bytes = image_size;
  report(progress, 100);
  return outcome;
}

}  // namespace fyrnpack
