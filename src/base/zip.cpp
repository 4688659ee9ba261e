/*
 * Writes ZIP archives on zlib and reads them through libarchive. A writer takes begin and write in
 * turn for each member and finish once at the end: write puts the local header and the packed
 * bytes out at once and keeps a record, and finish turns the records into the central directory. A
 * running offset links the two, as it gives each record the place of its header. On the reading
 * side the first header is decoded while opening and handed out by the first next(); read() then
 * streams the data of the member that next() gave last.
 */
#include "base/zip.hpp"

#include "base/files.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace brimble::zip {

namespace {

// le32 puts the low byte first, so this comes out as 50 4B 03 04, "PK" and two marker bytes.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kVersion = 20;              // 2.0: deflate
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 20;
// The mode sits in the upper 16 bits: 0100644 is 0x81A4, giving 0x81A40000. Readers take it as a
// Unix mode because kMadeByUnix has 3 in its high byte.
constexpr std::uint32_t kUnixRegular0644 = 0100644u << 16;
constexpr std::uint16_t kUtf8Names = 0x0800;
// Compared with >=, since 0xFFFFFFFF itself is the mark that sends a reader to ZIP64 records.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kMaxMembers = 0xFFFF;  // no ZIP64 records: the plain end record's count

void le16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string os_text(int err) { return std::strerror(err); }

// The bytes are taken as unsigned char: where plain char is signed, no byte would ever reach 0x80.
bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Negative window bits leave out zlib's own header and trailer, which a ZIP member must not have.
// The output is sized by deflateBound for a single Z_FINISH call, so any result but Z_STREAM_END
// is a failure.
Result<std::string> raw_deflate(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("deflate could not start");
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // Fits 32 bits because write() refuses content of kMax32 bytes or more before it calls this.
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  std::size_t n = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("deflate failed");
  out.resize(n);
  return out;
}

}  // namespace

// Packs year, month and day into 7, 4 and 5 bits, and hour, minute and half seconds into 5, 6 and
// 5. 2024-03-15 13:45:30 gives (44 << 9) | (3 << 5) | 15 = 0x586F and (13 << 11) | (45 << 5) | 15
// = 0x6DAF.
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::time_t t) {
  std::tm tm{};
  if (!::gmtime_r(&t, &tm) || tm.tm_year < 80) return {static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1), 0};
  // Seven bits end at 127, the year 2107; a later year is held there so it cannot spill out of its
  // field.
  int year = std::min(tm.tm_year - 80, 127);
  auto date = static_cast<std::uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return {date, time};
}

// ---------------------------------------------------------------------------
// Writer

struct ZipWriter::Impl {
  // What finish() needs of a member once its bytes are out; offset is where its local header
  // starts.
  struct Central {
    std::string name;
    std::uint16_t flags;
    std::uint32_t crc, csize, usize, offset;
  };
  int fd = -1;
  std::string* out = nullptr;  // in place of fd
  std::uint16_t date, time;
  // Bytes put so far, counted from the writer's creation and not from the position of the
  // descriptor or the length of the string.
  std::uint64_t offset = 0;
  // Set by begin() and taken by write(); empty means that no member waits for content.
  std::optional<std::string> pending;
  std::vector<Central> entries;

  // From "version needed" to the name's length: the same in local and central headers.
  void common_fields(std::string& out, const Central& c) const {
    le16(out, kVersion);
    le16(out, c.flags);
    le16(out, Z_DEFLATED);
    le16(out, time);
    le16(out, date);
    le32(out, c.crc);
    le32(out, c.csize);
    le32(out, c.usize);
    le16(out, static_cast<std::uint16_t>(c.name.size()));
  }

  // The offset moves only after the whole piece went out, so a failed put leaves it unchanged.
  Result<void> put(std::string_view bytes) {
    if (out)
      out->append(bytes);
    else if (!files::write_all(fd, bytes))
      return fail(os_text(errno));
    offset += bytes.size();
    return {};
  }
};

ZipWriter::ZipWriter(int fd, std::time_t modified) : impl_(std::make_unique<Impl>()) {
  impl_->fd = fd;
  std::tie(impl_->date, impl_->time) = dos_date_time(modified);
}

ZipWriter::ZipWriter(std::string& out, std::time_t modified) : impl_(std::make_unique<Impl>()) {
  impl_->out = &out;
  std::tie(impl_->date, impl_->time) = dos_date_time(modified);
}

ZipWriter::~ZipWriter() = default;

// Nothing is written yet, and a second begin() without a write() just replaces the name. The
// length limit comes from the 16-bit name length in the headers.
Result<void> ZipWriter::begin(std::string name) {
  if (name.empty() || name.size() > 0xFFFF) return fail("member name length " + std::to_string(name.size()) + " is out of range");
  if (impl_->entries.size() >= kMaxMembers) return fail("too many members for a ZIP archive");
  impl_->pending = std::move(name);
  return {};
}

Result<void> ZipWriter::write(std::string_view content) {
  Impl& w = *impl_;
  if (!w.pending) return fail("no member was begun");
  std::string name = std::move(*w.pending);
  // A moved-from optional still holds a value, so without the reset a second write() would pass
  // the check above. The name is used up even if this write fails later.
  w.pending.reset();
  if (content.size() >= kMax32 || w.offset >= kMax32) return fail("member too large for a ZIP archive without ZIP64");
  auto packed = raw_deflate(content);
  if (!packed) return fail(packed.error());
  // Checked again after packing, because data that does not compress comes out slightly larger
  // than it went in.
  if (packed->size() >= kMax32) return fail("member too large for a ZIP archive without ZIP64");
  Impl::Central c{std::move(name), 0, static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size())),
                  static_cast<std::uint32_t>(packed->size()), static_cast<std::uint32_t>(content.size()),
                  static_cast<std::uint32_t>(w.offset)};
  if (!ascii(c.name)) c.flags |= kUtf8Names;

  std::string h;
  le32(h, kLocalSig);
  w.common_fields(h, c);
  le16(h, 0);  // no extra field
  h += c.name;
  // The content is packed before this point, so the header already has its final sizes and CRC and
  // the output needs no seeking back.
  if (auto r = w.put(h); !r) return r;
  if (auto r = w.put(*packed); !r) return r;
  // Recorded only after both puts succeed, so the central directory never lists a member whose
  // bytes failed to go out.
  w.entries.push_back(std::move(c));
  return {};
}

// A name begun but not written is left out. Without members the result is the bare 22-byte end
// record, which the reader accepts as an empty archive.
Result<void> ZipWriter::finish() {
  Impl& w = *impl_;
  if (w.offset >= kMax32) return fail("archive too large without ZIP64");
  std::uint64_t cd_start = w.offset;
  std::string cd;
  for (const auto& c : w.entries) {
    le32(cd, kCentralSig);
    le16(cd, kMadeByUnix);
    w.common_fields(cd, c);
    le16(cd, 0);  // extra
    le16(cd, 0);  // comment
    le16(cd, 0);  // disk
    le16(cd, 0);  // internal attributes
    le32(cd, kUnixRegular0644);
    le32(cd, c.offset);
    cd += c.name;
  }
  if (cd_start + cd.size() >= kMax32) return fail("archive too large without ZIP64");
  // Taken before the end record is appended to the same string, as the size must cover the
  // directory headers alone.
  auto cd_size = static_cast<std::uint32_t>(cd.size());
  auto count = static_cast<std::uint16_t>(w.entries.size());
  le32(cd, kEndSig);
  le16(cd, 0);  // this disk
  le16(cd, 0);  // the central directory's disk
  le16(cd, count);
  le16(cd, count);
  le32(cd, cd_size);
  le32(cd, static_cast<std::uint32_t>(cd_start));
  le16(cd, 0);  // comment
  return w.put(cd);
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// libarchive converts UTF-8 names to the locale's character set, which fails for any
// non-ASCII name in the C locale: read under a UTF-8 locale on this thread.
class Utf8Names {
 public:
  Utf8Names() {
    // Made once and kept for the life of the process. If the system lacks this locale, old_ stays
    // null and the thread's locale is left as it was.
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) old_ = ::uselocale(utf8);
  }
  ~Utf8Names() {
    if (old_) ::uselocale(old_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t old_ = static_cast<locale_t>(0);
};

}  // namespace

struct ZipReader::Impl {
  archive* a = nullptr;
  int fd = -1;
  std::string bytes;  // the archive, when read from memory
  std::optional<Result<std::optional<Member>>> first;  // read while opening
  bool unsupported = false;
  bool empty = false;  // an archive without members, which libarchive does not open
  // The archive handle goes first, since libarchive reads through fd or from bytes; the string is
  // destroyed after this body has run.
  ~Impl() {
    if (a) archive_read_free(a);
    if (fd >= 0) ::close(fd);
  }
  std::string error_text() const {
    const char* e = a ? archive_error_string(a) : nullptr;
    return e && *e ? e : "unknown archive error";
  }
  Result<std::optional<Member>> read_next() {
    if (empty) return std::optional<Member>();
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return std::optional<Member>();
    // A warning still comes with a usable entry; only the codes below ARCHIVE_WARN, failed and
    // fatal, end here.
    if (rc < ARCHIVE_WARN || !e) return fail(error_text());
    if (archive_entry_is_encrypted(e)) return fail("encrypted members are not supported");
    Member m;
    // Our names are UTF-8; the plain form would be converted to the locale's character set.
    const char* name = archive_entry_pathname_utf8(e);
    if (!name) name = archive_entry_pathname(e);
    m.name = name ? name : "";
    // A trailing slash makes a folder of an entry even when its stored type says otherwise.
    m.is_dir = archive_entry_filetype(e) == AE_IFDIR || (!m.name.empty() && m.name.back() == '/');
    m.is_regular = !m.is_dir && archive_entry_filetype(e) == AE_IFREG;
    // 0 also stands for a size the archive does not state, so it does not prove an empty member.
    m.size = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
    return std::optional<Member>(std::move(m));
  }
};

namespace {

// An empty archive: the end record (its comment running to the end of the file) saying no
// members, and nothing before it.
bool holds_only_an_end_record(std::string_view b) {
  // 22 bytes are the fixed part and 0xFFFF the longest comment. The lower bound also keeps the
  // fixed positions read below in range.
  if (b.size() < 22 || b.size() > 22 + 0xFFFF) return false;
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(b[at])) |
                                          static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8; };
  if (b.compare(0, 4, "PK\x05\x06") != 0) return false;
  for (std::size_t at = 4; at < 20; at += 2)
    if (u16(at) != 0) return false;
  // Bytes 20 and 21 hold the comment's length: with a 5-byte comment the whole must be 27 bytes
  // long.
  return 22 + u16(20) == b.size();
}

bool holds_only_an_end_record(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 22 || st.st_size > 22 + 0xFFFF) return false;
  std::string b(static_cast<std::size_t>(st.st_size), '\0');
  // pread leaves the descriptor's position alone, and the size check above keeps the read to 65557
  // bytes at most.
  if (::pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) return false;
  return holds_only_an_end_record(std::string_view(b));
}

}  // namespace

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open_fd(int fd) {
  Utf8Names names;
  auto impl = std::make_unique<Impl>();
  // Handed over before the first return, so that a failed open closes the descriptor too.
  impl->fd = fd;
  impl->a = archive_read_new();
  if (!impl->a) return fail("out of memory");
  archive_read_support_format_zip_seekable(impl->a);
  if (archive_read_open_fd(impl->a, fd, 64 * 1024) != ARCHIVE_OK) {
    // libarchive does not recognise an archive without members.
    if (holds_only_an_end_record(fd)) {
      impl->empty = true;
      return ZipReader(std::move(impl));
    }
    return fail(impl->error_text());
  }
  // The central directory is read with the first header: a damaged one is not an archive.
  impl->first = impl->read_next();
  return ZipReader(std::move(impl));
}

Result<ZipReader> ZipReader::open_memory(std::string bytes) {
  Utf8Names names;
  auto impl = std::make_unique<Impl>();
  // Moved to its final place before libarchive gets a pointer to it. Impl lives on the heap, so
  // moving the ZipReader later does not move these bytes.
  impl->bytes = std::move(bytes);
  if (holds_only_an_end_record(std::string_view(impl->bytes))) {
    impl->empty = true;
    return ZipReader(std::move(impl));
  }
  impl->a = archive_read_new();
  if (!impl->a) return fail("out of memory");
  archive_read_support_format_zip_seekable(impl->a);
  if (archive_read_open_memory(impl->a, impl->bytes.data(), impl->bytes.size()) != ARCHIVE_OK)
    return fail(impl->error_text());
  impl->first = impl->read_next();
  return ZipReader(std::move(impl));
}

Result<std::optional<Member>> ZipReader::next() {
  Utf8Names names;
  if (impl_->first) {
    auto r = std::move(*impl_->first);
    // Cleared so that the member read while opening is given out once; later calls go on to the
    // next header.
    impl_->first.reset();
    return r;
  }
  return impl_->read_next();
}

// Needs a member from next() first: a reader of an empty archive has no libarchive handle. The
// view given to the sink holds only during the call, as the buffer is used again.
Result<void> ZipReader::read(const std::function<Result<void>(std::string_view)>& sink) {
  Utf8Names names;
  impl_->unsupported = false;
  char buf[64 * 1024];
  for (;;) {
    la_ssize_t n = archive_read_data(impl_->a, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) {
      std::string text = impl_->error_text();
      // The kind of failure is told by how libarchive's message starts, so with other wording such
      // a member would count as damaged.
      impl_->unsupported = text.starts_with("Unsupported ZIP compression method") || text.starts_with("Encrypt");
      return fail(std::move(text));
    }
    if (auto r = sink(std::string_view(buf, static_cast<std::size_t>(n))); !r) return r;
  }
}

bool ZipReader::member_unsupported() const { return impl_->unsupported; }

}  // namespace brimble::zip
