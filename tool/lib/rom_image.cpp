// make_rom_image: the binary ROM image writer.

#include <cstdint>
#include <vector>

#include "check.h"
#include "file_io.h"
#include "fyrnpack.h"
#include "rom_format.h"

namespace fyrnpack {

namespace {

Outcome failure(std::string error) {
  Outcome o;
  o.ok = false;
  o.error = std::move(error);
  return o;
}

void report(const ProgressSink &progress, int percent) {
  if (progress) progress(percent);
}

}  // namespace

Outcome make_rom_image(const std::vector<std::string> &files, const std::string &output,
                       const ProgressSink &progress, const WriteOptions &options) {
  const std::size_t n = files.size();
  if (n == 0) return failure("no input files");

  CheckReport check = check_inputs(files, Target::Image);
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
    r.name = rom_entry_name(files[k]);  // its length was checked above
    // The size alone is needed here, as the check took it; the contents are
    // read in the data pass, where an unreadable file still fails the run
    // before the output is replaced. A file the check could not size fails
    // here, at its place in the run.
    std::uint64_t size = check.sizes[k];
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

  detail::OutputFile out;
  if (!out.create(output, &error)) return fail(error);
  unsigned char record[kRecordSize];
  for (const RomRecord &r : records) {
    encode_record(r, record);
    if (!out.write(record, sizeof record, &error)) return fail(error);
  }
  const unsigned char end_marker[kEndMarkerSize] = {0xFF, 0xFF};
  if (!out.write(end_marker, sizeof end_marker, &error)) return fail(error);

  // Data pass: each file again, checked against the size its record holds.
  for (std::size_t k = 0; k < n; ++k) {
    detail::InputFile in;
    if (!in.reopen(files[k], &error)) return fail(error);
    std::uint64_t copied = 0;
    if (in.size() == records[k].len && !out.copy_from(in, records[k].len, &copied, &error)) return fail(error);
    if (in.size() != records[k].len || copied != records[k].len) {
      return fail(files[k] + ": the file changed size while the image was being written (" +
                     std::to_string(records[k].len) + " bytes in the directory)");
    }
    report(progress, static_cast<int>(static_cast<double>(k) / static_cast<double>(n) * 100.0));
  }

  if (!out.commit(&error)) return fail(error);
  outcome.written = {output};
  outcome.files = n;
  outcome.content_bytes = image_size - (kRecordSize * static_cast<std::uint64_t>(n) + kEndMarkerSize);
  outcome.image_bytes = image_size;
  report(progress, 100);
  return outcome;
}

}  // namespace fyrnpack
