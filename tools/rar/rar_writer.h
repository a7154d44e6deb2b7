// Writes RAR 4.x archives: members compressed in the RAR 2.9 format
// (methods 0x31-0x35) or stored (0x30), solid or not, with optional AES
// encryption of the data and of every header after the archive header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "rar_compress.h"
#include "rar_format.h"

namespace pv::rar {

struct WriterOptions {
  std::string password;          // CP1250; empty: no encryption
  bool encrypt_headers = false;  // -hp: headers too, not only the data
  bool solid = false;
  uint16_t dictionary_flags = 0x00C0;  // 4096 KB, what -md4096 asks for
  int level = 3;  // -m0 (store) to -m5 (best); the RAR archiver's default is -m3
};

struct MemberInfo {
  std::string path;  // UTF-8, "/" separators, relative
  bool directory = false;
  uint32_t ftime = 0;  // DOS date-time
};

class ArchiveWriter {
 public:
  // Writes to `out`, which the caller owns and closes.
  ArchiveWriter(std::FILE* out, WriterOptions options);

  void Begin();
  void Add(const MemberInfo& member, std::string_view data);
  void Finish();

  // The newest time of the members written, 0 when there were none.
  uint32_t newest_time() const { return newest_file_time_ ? newest_file_time_ : newest_dir_time_; }

 private:
  struct PlainFacts {
    uint64_t size;
    uint32_t crc;
  };
  struct Packed {
    std::string compressed;  // empty: the member is stored
    bool continues_stream = false;
  };
  // Compresses when that makes the member smaller; otherwise it is stored
  // and the solid stream goes on as if it were not there.
  Packed Compress(std::string_view data);
  std::string FileHeaderFor(const MemberInfo& member, const StoredName& name, const PlainFacts& facts,
                            const Packed& packed, size_t packed_size, const Salt* salt) const;
  void WriteBlock(const std::string& header);
  void Write(std::string_view bytes);

  std::FILE* out_;
  WriterOptions options_;
  // All encrypted headers of an archive share one salt, as the RAR archiver
  // does: readers then derive the header key once (it costs 2^18 SHA-1
  // rounds). File data keeps a salt of its own per member.
  std::optional<std::pair<Salt, AesKey>> header_key_;
  // Made for the first member it compresses; in a solid archive it carries
  // the stream from one compressed member to the next.
  std::unique_ptr<Compressor> compressor_;
  bool stream_started_ = false;
  uint32_t newest_file_time_ = 0;
  uint32_t newest_dir_time_ = 0;
};

}  // namespace pv::rar
