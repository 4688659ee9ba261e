/*
 * Writes a ZIP archive into a string byte by byte. Each member goes into the output as a local
 * header, name and data, and at the same time a matching record goes into the central directory,
 * which is appended after the last member and followed by the end record. Names, types and
 * checksums are written as given, without any check, so that tests can build archives an ordinary
 * tool would not make.
 */
#pragma once
// Hand-built ZIP archives for the unpacking tests: any name, Unix file type and CRC.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimble::testing {

struct RawMember {
  std::string name;
  std::string data;
  std::uint32_t unix_mode = 0100644;  // 0120777 a link (data: its target), 0040755 a folder, 0010644 a pipe
  bool deflate = false;
  // When empty, the right checksum is computed from the data.
  std::optional<std::uint32_t> crc;  // a wrong one on purpose

  RawMember(std::string name, std::string data, std::uint32_t unix_mode = 0100644, bool deflate = false,
            std::optional<std::uint32_t> crc = std::nullopt)
      : name(std::move(name)), data(std::move(data)), unix_mode(unix_mode), deflate(deflate), crc(crc) {}
};

inline std::string raw_zip(const std::vector<RawMember>& members) {
  // Low byte first whatever the machine's own order: 0x0314 is written as 14 03.
  auto le16 = [](std::string& o, std::uint32_t v) {
    o.push_back(static_cast<char>(v & 0xFF));
    o.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto le32 = [&](std::string& o, std::uint32_t v) {
    le16(o, v & 0xFFFF);
    le16(o, v >> 16);
  };
  std::string out, central;
  for (const RawMember& m : members) {
    std::string packed = m.data;
    if (m.deflate) {
      z_stream z{};
      // The negative window size asks for a raw deflate stream without the zlib header and
      // trailer, the form ZIP entries hold.
      deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
      // Room for the worst case, so that the single deflate() call with Z_FINISH can take
      // everything; the string is then cut to the size really used.
      packed.assign(deflateBound(&z, static_cast<uLong>(m.data.size())), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.data.data()));
      z.avail_in = static_cast<uInt>(m.data.size());
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
    }
    // Taken over the unpacked data, also for a deflated member.
    std::uint32_t crc = m.crc.value_or(static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(m.data.data()), m.data.size())));
    // Must be read before the local header is appended, as the directory record points to that
    // header's first byte.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // The run of fields that the local header and the directory record share, written by one
    // function so that the two agree. Method 8 is deflate and 0 is stored.
    auto fields = [&](std::string& o) {
      le16(o, 20);
      le16(o, 0);
      le16(o, m.deflate ? 8 : 0);
      le16(o, 0);
      le16(o, 0x5821);
      le32(o, crc);
      le32(o, static_cast<std::uint32_t>(packed.size()));
      le32(o, static_cast<std::uint32_t>(m.data.size()));
      le16(o, static_cast<std::uint32_t>(m.name.size()));
      le16(o, 0);
    };
    le32(out, 0x04034b50);
    fields(out);
    out += m.name;
    out += packed;
    le32(central, 0x02014b50);
    le16(central, 0x0314);  // made on Unix
    fields(central);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    // The upper half of this field carries the Unix mode, which readers look for because of the
    // "made on Unix" mark above. A link's 0120777 is 0xA1FF and is written as 0xA1FF0000.
    le32(central, m.unix_mode << 16);
    le32(central, offset);
    central += m.name;
  }
  std::uint32_t cd_at = static_cast<std::uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<std::uint32_t>(members.size()));
  le16(out, static_cast<std::uint32_t>(members.size()));
  le32(out, static_cast<std::uint32_t>(central.size()));
  le32(out, cd_at);
  le16(out, 0);
  return out;
}

}  // namespace brimble::testing
