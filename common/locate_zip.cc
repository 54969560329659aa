// locate_zip: the first local header and the end record of a ZIP file.
#include "common/locate_zip.h"

#include <cstdio>

namespace {

// Reads `n` bytes into `out`; false when any of them was the end of the
// file.
bool read_bytes(dos::Stream *stream, unsigned char *out, long n) {
  bool ok = true;
  for (long i = 0; i < n; ++i) {
    int c = dos::fgetc(stream);
    if (c == dos::DOS_EOF) ok = false;
    out[i] = static_cast<unsigned char>(c);
  }
  return ok;
}

// Skips `n` bytes by reading them; false when the end of the file came.
bool skip_bytes(dos::Stream *stream, long n) {
  for (long i = 0; i < n; ++i)
    if (dos::fgetc(stream) == dos::DOS_EOF) return false;
  return true;
}

}  // namespace

LocateResult locate_zip(dos::Stream *stream) {
  static constexpr unsigned char pattern[4] = {zip::SIG_P, zip::SIG_K, zip::KIND_LOCAL, 4};
  LocateResult result;

  // Signature search from offset 0.
  if (dos::fseek(stream, 0, SEEK_SET) != 0) return result;
  int matched = 0;
  long pos = 0;
  while (matched < 4) {
    int c = dos::fgetc(stream);
    if (c == dos::DOS_EOF) return result;  // no_local_header
    ++pos;
    if (c == pattern[matched]) {
      ++matched;
    } else {
      // The byte that broke a partial match may start a new one.
      matched = (c == pattern[0]) ? 1 : 0;
    }
  }
  result.zip_start = static_cast<int32_t>(pos - 4);

  // Record walk.
  if (dos::fseek(stream, result.zip_start, SEEK_SET) != 0) {
    result.status = LocateStatus::bad_record;
    return result;
  }
  unsigned char record[zip::CENTRAL_LEN];
  for (;;) {
    int kind = -1;
    for (int i = 0; i < 4; ++i) {
      int c = dos::fgetc(stream);
      record[i] = static_cast<unsigned char>(c);
      if (i == 2) kind = c;
    }
    if (kind == zip::KIND_LOCAL) {
      if (!read_bytes(stream, record + 4, zip::LOCAL_LEN - 4) ||
          !skip_bytes(stream, long(zip::get16(record + zip::LOC_NAME_LEN)) +
                                  zip::get16(record + zip::LOC_EXTRA_LEN))) {
        result.status = LocateStatus::cut_short;
        return result;
      }
      long size = long(zip::get32(record + zip::LOC_CSIZE));
      long here = dos::ftell(stream);
      // Positions are signed 32-bit: data reaching past that is no archive.
      if (here < 0 || size > 0x7FFFFFFFL - here || dos::fseek(stream, size, SEEK_CUR) != 0) {
        result.status = LocateStatus::bad_record;
        return result;
      }
    } else if (kind == zip::KIND_CENTRAL) {
      if (!read_bytes(stream, record + 4, zip::CENTRAL_LEN - 4) ||
          !skip_bytes(stream, long(zip::get16(record + zip::CEN_NAME_LEN)) +
                                  zip::get16(record + zip::CEN_EXTRA_LEN) +
                                  zip::get16(record + zip::CEN_COMMENT_LEN))) {
        result.status = LocateStatus::cut_short;
        return result;
      }
    } else if (kind == zip::KIND_END) {
      result.end_record_pos = static_cast<int32_t>(dos::ftell(stream) - 4);
      for (int i = 0; i < 4; ++i) result.end_record[i] = record[i];
      // An end record cut off by the end of the file holds no usable
      // offsets: it is refused rather than passed on.
      if (!read_bytes(stream, result.end_record + 4, zip::END_LEN - 4)) {
        result.status = LocateStatus::cut_short;
        return result;
      }
      result.status = LocateStatus::found;
      return result;
    } else {
      result.status = LocateStatus::bad_record;
      return result;
    }
  }
}
