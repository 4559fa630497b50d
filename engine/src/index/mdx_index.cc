/*
 * Keeps a multi-tag B+-tree index file in step with a table's records and answers key searches
 * over it. OpenIndex reads page 0 and each tag's header through a page cache, compiles each tag's
 * key and FOR expressions, and refuses tags it cannot maintain; tree pages are then read and
 * written through that cache, whose Commit, Undo and Rollback make changes all-or-nothing. A
 * record change becomes keys through MakeKey and tree edits through AddKey, RemoveKey and
 * InsertEntry. While write buffering is on, it instead goes into per-tag batches: ApplyPending
 * sorts and inserts them, or, when the index started empty, SpillRuns and FinishBulk merge them
 * into a full rewrite by LayOutTags. Seek, First and Next walk a tag with a Path saved in the tag,
 * reused only while its cursor_generation equals the cache's generation; Replace and the walks
 * apply the batch first, so a batch is committed on its own.
 */
#include "index/mdx_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "coding.h"
#include "test_hooks.h"

namespace dbe {

using mdx::Path;

namespace {

// Tag names compare equal when they have the same length and the same bytes after folding a-z to
// upper case. Bytes outside a-z, including 0x80 and above, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Unsigned byte order, eight bytes at a time (keys are short; a library call costs more).
inline int CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  while (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      // On a little-endian machine the loads put the first byte lowest. Swapping makes the first
      // differing byte the most significant one, so the integer comparison gives byte order: "AB"
      // against "AC" differs in the second byte, 'B' < 'C', so the result is -1.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
    a += 8;
    b += 8;
    n -= 8;
  }
  // The tail of fewer than eight bytes is compared one byte at a time, as unsigned values.
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

// Eight bytes with a-z made upper case, every other byte (0x80 and above too) as it was. Per
// byte, without carries between bytes: the low seven bits plus a bias set bit 7 when the byte is
// at least 'a', and again when it is above 'z'.
inline uint64_t UpperAscii8(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Bit 7 is cleared first so that adding the bias can never carry into the next byte: 0x7F plus
  // 0x1F is still below 0x100.
  const uint64_t low7 = w & ~kHigh;
  // The bias 0x80 - 'a' (0x1F) sets bit 7 exactly when the low seven bits are 'a' (0x61) or more:
  // 'q' (0x71) gives 0x90, and '@' (0x40) gives 0x5F.
  const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;
  // The bias 0x05 sets bit 7 exactly when the low seven bits are above 'z' (0x7B or more). 'q'
  // gives 0x76 (clear), and '{' (0x7B) gives 0x80 (set).
  const uint64_t above_z = low7 + (0x80 - 'z' - 1) * kOnes;
  // Bit 7 survives only for bytes at least 'a', not above 'z', and without their own high bit, so
  // 0xE1 is left alone even though its low seven bits are 'a'. For 'q' the bit survives, and 0x71
  // ^ 0x20 gives 'Q'.
  const uint64_t lower = from_a & ~above_z & ~w & kHigh;
  return w ^ (lower >> 2);  // 0x80 >> 2 is the case bit 0x20
}

// A problem that belongs to one tag is reported as NotSupported, prefixed with the tag's name.
// TableIndex::Open turns that kind into Corrupt.
Status TagError(const IndexTag& t, const Status& s) {
  return Status::NotSupported("index tag " + t.name + ": " + s.message());
}

}  // namespace

void PendingEntries::Grow(size_t need) {
  // The new capacity is the largest of the request, twice the old capacity and 4096 bytes, so
  // repeated Extend calls grow the buffer geometrically. Only the first size_ bytes are copied
  // over, and size_ itself does not change here.
  const size_t capacity = std::max({need, capacity_ * 2, size_t{4096}});
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

// Destruction goes through Close with its default argument, and the Status it returns is dropped.
MdxIndex::~MdxIndex() { Close(); }

// ---------------------------------------------------------------------------------------------
// Opening.

Status TableIndex::Open(FileSystem* fs, const std::string& path, const RecordLayout& layout,
                        bool writable, std::unique_ptr<TableIndex>* index) {
  std::unique_ptr<MdxIndex> mdx;
  Status s = MdxIndex::OpenIndex(fs, path, layout, writable, &mdx);
  // A tag this engine cannot keep up to date makes the index unusable for the table, exactly
  // like a damaged one: the table must not open.
  if (s.IsNotSupported()) return Status::Corrupt(s.message());
  // Every other error passes through unchanged. On success the opened MdxIndex is handed to the
  // caller as a TableIndex.
  DBE_RETURN_IF_ERROR(s);
  *index = std::move(mdx);
  return Status::OK();
}

Status MdxIndex::OpenIndex(FileSystem* fs, const std::string& path, const RecordLayout& layout,
                           bool writable, std::unique_ptr<MdxIndex>* out) {
  // The index object is filled in step by step. Any failure below returns before *out is set, so
  // the partly opened object is destroyed.
  std::unique_ptr<MdxIndex> ix(new MdxIndex());
  ix->path_ = path;
  ix->fs_ = fs;
  ix->layout_ = layout;
  ix->writable_ = writable;
  DBE_RETURN_IF_ERROR(
      fs->Open(path, writable ? OpenMode::kReadWrite : OpenMode::kReadOnly, &ix->file_));
  uint64_t size = 0;
  DBE_RETURN_IF_ERROR(ix->file_->Size(&size));
  // A file shorter than its fixed header is refused before any page is read.
  if (size < mdx::kHeaderBytes) return Status::Corrupt(path + ": index shorter than its header");

  // The block size is known only after page 0 is decoded, so this first cache uses 1024-byte
  // blocks just to read the header.
  ix->cache_ = std::make_unique<mdx::PageCache>(ix->file_.get(), 1024, writable);
  const uint8_t* p0;
  DBE_RETURN_IF_ERROR(ix->cache_->Read(0, &p0));
  mdx::FileHeader h;
  Status s = mdx::FileHeader::Decode(p0, &h);
  // A header that decodes as damaged stays Corrupt. Any other decode failure, such as a format
  // this engine does not handle, becomes NotSupported.
  if (!s.ok()) return Status(s.IsCorrupt() ? Status::Corrupt(path + ": " + s.message())
                                           : Status::NotSupported(path + ": " + s.message()));
  // The page count is widened to 64 bits before the multiply, so a large count cannot wrap around
  // and pass the size check.
  if (static_cast<uint64_t>(h.pages) * mdx::kPageSize > size) {
    return Status::Corrupt(path + ": index shorter than its page count");
  }
  // When the file's block size differs from the guess, the cache is rebuilt with the real size.
  // Page 0 is then read again, because p0 pointed into the discarded cache.
  if (h.block_bytes != 1024) {
    ix->cache_ = std::make_unique<mdx::PageCache>(ix->file_.get(), h.block_bytes, writable);
    DBE_RETURN_IF_ERROR(ix->cache_->Read(0, &p0));
  }
  ix->header_ = h;
  ix->block_pages_ = h.block_pages;
  ix->pages_ = h.pages;

  for (uint32_t i = 0; i < h.tag_count; ++i) {
    // Page 0 is looked up again for every slot instead of keeping p0 across the reads of the tag's
    // own header page further down.
    DBE_RETURN_IF_ERROR(ix->cache_->Read(0, &p0));
    mdx::TagSlot slot = mdx::TagSlot::Decode(p0 + mdx::kTagTableOffset + i * mdx::kSlotLength);
    auto t = std::make_unique<IndexTag>();
    t->name = slot.name;
    t->slot = i;
    t->header_page = slot.header_page;
    t->key_format = slot.key_format;
    if (t->name.empty()) return Status::Corrupt(path + ": tag without a name");
    // The tag's header page must name a whole block inside the file before it is read. CheckPage
    // uses pages_, which is still zero at this point, and the page count at 125 is set before this
    // loop for that reason.
    DBE_RETURN_IF_ERROR(ix->CheckPage(slot.header_page));
    const uint8_t* b;
    DBE_RETURN_IF_ERROR(ix->cache_->Read(slot.header_page, &b));
    s = mdx::TagHeader::Decode(b, h.block_bytes, &t->header);
    if (!s.ok()) {
      return Status(s.IsCorrupt() ? Status::Corrupt(path + ": tag " + t->name + ": " + s.message())
                                  : TagError(*t, s));
    }
    // The key type appears both in the slot on page 0 and in the tag header; if the two disagree,
    // the file counts as damaged.
    if (slot.key_type != t->header.key_type) {
      return Status::Corrupt(path + ": tag " + t->name + ": key types disagree");
    }
    // capacity is the most entries a block of this size can hold. ReadNode and InsertEntry refuse
    // any node whose count goes beyond it.
    t->capacity = mdx::MaxKeys(h.block_bytes, t->header.item_length);
    s = expr::Expression::Compile(t->header.expression, layout, &t->key_expr);
    if (!s.ok()) return TagError(*t, s);
    // Any key type other than 'C' or 'N' is expected to give a date.
    expr::Type want = t->header.key_type == 'C'   ? expr::Type::kCharacter
                      : t->header.key_type == 'N' ? expr::Type::kNumber
                                                  : expr::Type::kDate;
    if (t->key_expr->type() != want) {
      return TagError(*t, Status::NotSupported("key expression gives another type"));
    }
    // Numeric and date keys have fixed lengths, and all key handling relies on them. Character
    // keys may have any length.
    if ((t->header.key_type == 'N' && t->header.key_length != mdx::kNumericKeyLength) ||
        (t->header.key_type == 'D' && t->header.key_length != mdx::kDateKeyLength)) {
      return Status::Corrupt(path + ": tag " + t->name + ": bad key length");
    }
    // A FOR expression is compiled only when the header flags one and its text is not empty.
    // Otherwise for_expr stays null, and Passes admits every record.
    if (t->header.has_for && !t->header.for_expression.empty()) {
      s = expr::Expression::Compile(t->header.for_expression, layout, &t->for_expr);
      if (!s.ok()) return TagError(*t, s);
      if (t->for_expr->type() != expr::Type::kLogical) {
        return TagError(*t, Status::NotSupported("FOR expression is not logical"));
      }
    }
    // The root is checked as well, so the first Descend starts from a block that lies inside the
    // file.
    DBE_RETURN_IF_ERROR(ix->CheckPage(t->header.root));
    ix->tags_.push_back(std::move(t));
  }
  *out = std::move(ix);
  return Status::OK();
}

// Linear search in slot order, ignoring case as SameName does. The first match wins, and nullptr
// means no tag has that name.
IndexTag* MdxIndex::FindTag(std::string_view name) {
  for (auto& t : tags_) {
    if (SameName(t->name, name)) return t.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Keys.

int MdxIndex::Compare(const IndexTag& t, const uint8_t* a, const uint8_t* b) const {
  int c;
  switch (t.header.key_type) {
    // Numeric and date keys are compared by value and character keys byte by byte over the full
    // key length. A descending tag flips the sign, so every search and sort follows the tag's own
    // order.
    case 'N': c = mdx::CompareNumeric(a, b); break;
    case 'D': {
      double x = mdx::DecodeDate(a), y = mdx::DecodeDate(b);
      c = x < y ? -1 : (x > y ? 1 : 0);
      break;
    }
    default: c = CompareBytes(a, b, t.header.key_length); break;
  }
  return t.header.descending() ? -c : c;
}

// Builds a 64-bit value whose unsigned order agrees with Compare on the key's leading part. The
// sorts order by this value first and fall back to Compare only where two values are equal.
uint64_t MdxIndex::SortPrefix(const IndexTag& t, const uint8_t* key) const {
  uint64_t p = 0;
  switch (t.header.key_type) {
    case 'N': p = mdx::NumericOrderPrefix(key); break;
    case 'D': {
      uint64_t bits;
      std::memcpy(&bits, key, 8);
      // Date keys hold their double with the low byte first, as the load on a little-endian
      // machine expects, so a big-endian machine swaps it.
      if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
      // Standard mapping of doubles to ordered integers. A negative value has all bits inverted,
      // and a positive value gets its sign bit set. Thus 1.0 (0x3FF0...) becomes 0xBFF0..., while
      // -1.0 (0xBFF0...) becomes 0x400F..., which is smaller.
      p = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);  // doubles in order
      break;
    }
    // Returns at once because CharPrefix already inverted the value for a descending tag; the
    // inversion below would undo that.
    default: p = CharPrefix(t, key, 0); return p;  // CharPrefix applies the descending order
  }
  return t.header.descending() ? ~p : p;
}

// Takes eight key bytes starting at offset as one big-endian number, so comparing two such numbers
// is comparing those bytes. Positions at or past the key length count as zero: with a 10-byte key
// and offset 8, bytes 8 and 9 are followed by six zero bytes.
uint64_t MdxIndex::CharPrefix(const IndexTag& t, const uint8_t* key, uint32_t offset) const {
  uint64_t p = 0;
  if (offset + 8 <= t.header.key_length) {  // eight whole bytes: one big-endian load
    std::memcpy(&p, key + offset, 8);
    if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
  } else {
    for (uint32_t i = offset; i < offset + 8; ++i) {
      p = (p << 8) | (i < t.header.key_length ? key[i] : 0);
    }
  }
  return t.header.descending() ? ~p : p;
}

// True when two equal prefixes always mean two equal keys: date keys are the full eight bytes of
// their double, and character keys of up to eight bytes are covered whole. The sorts and the merge
// then need no full comparison.
bool MdxIndex::PrefixIsKey(const IndexTag& t) const {
  return t.header.key_type == 'D' || (t.header.key_type == 'C' && t.header.key_length <= 8);
}

// Writes the tag's key for one record into key, always key_length bytes. A key that is a single
// field is taken straight from the record bytes, UPPER of a field is folded in place, and anything
// else goes through the expression evaluator.
void MdxIndex::MakeKey(const IndexTag& t, const uint8_t* record, uint32_t recno,
                       uint8_t* key) const {
  uint32_t klen = t.header.key_length;
  int sf = t.key_expr->single_field();
  if (sf >= 0) {
    const FieldInfo& f = layout_.fields[sf];
    const uint8_t* raw = record + f.offset;
    std::string_view text(reinterpret_cast<const char*>(raw), f.length);
    switch (t.header.key_type) {
      case 'C': {
        // A field longer than the key is cut off, and a shorter one is padded with blanks: a
        // 6-byte field under a 10-byte key gives the six bytes and four spaces.
        uint32_t n = std::min<uint32_t>(klen, f.length);
        std::memcpy(key, raw, n);
        std::memset(key + n, ' ', klen - n);
        return;
      }
      case 'N':
        // A field that holds no number (asterisks of an overflow) keys as zero.
        if (!mdx::EncodeNumericText(text, key)) mdx::EncodeNumericText("0", key);
        return;
      default: {
        int64_t jdn = 0;
        // A date field that does not parse, such as a blank one, keys as day number 0.
        if (!mdx::ParseDate(text, &jdn)) jdn = 0;
        mdx::EncodeDate(static_cast<double>(jdn), key);
        return;
      }
    }
  }
  uint32_t offset, length;
  // upper_field reports where the single field under UPPER lies in the record, so the evaluator is
  // not needed.
  if (t.header.key_type == 'C' && t.key_expr->upper_field(&offset, &length)) {
    // UPPER(field): the field's bytes with a-z made upper case, as the evaluator gives them.
    const uint32_t n = std::min(klen, length);
    const uint8_t* from = record + offset;
    uint32_t i = 0;
    // Whole eight-byte words go through UpperAscii8, and the remaining fewer than eight bytes use
    // the same rule one byte at a time.
    for (; i + 8 <= n; i += 8) {  // eight bytes at a time
      uint64_t w;
      std::memcpy(&w, from + i, 8);
      w = UpperAscii8(w);
      std::memcpy(key + i, &w, 8);
    }
    for (; i < n; ++i) {
      const uint8_t c = from[i];
      key[i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
    }
    // As with a plain field, bytes past the field's length up to the key length are blanks.
    std::memset(key + n, ' ', klen - n);
    return;
  }
  expr::Value v;
  // Only the value's member for the tag's key type is read below; OpenIndex made sure the
  // expression gives that type.
  t.key_expr->Evaluate(record, recno, &v);
  switch (t.header.key_type) {
    case 'C': {
      // Evaluated text is cut off or padded with blanks to the key length, like a field.
      uint32_t n = std::min<uint32_t>(klen, static_cast<uint32_t>(v.text.size()));
      std::memcpy(key, v.text.data(), n);
      std::memset(key + n, ' ', klen - n);
      return;
    }
    case 'N': mdx::EncodeNumber(v.number, key); return;
    default: mdx::EncodeDate(static_cast<double>(v.jdn), key); return;
  }
}

bool MdxIndex::Passes(const IndexTag& t, const uint8_t* record, uint32_t recno) const {
  // A tag without a FOR expression admits every record; otherwise the record is in the tag only
  // when the expression is true for it.
  if (!t.for_expr) return true;
  expr::Value v;
  t.for_expr->Evaluate(record, recno, &v);
  return v.logical;
}

// ---------------------------------------------------------------------------------------------
// Header fields and pages.

Status MdxIndex::FilePages(uint32_t* pages) {
  *pages = pages_;
  // Reports the cached page count instead of reading page 0. SetFilePages, RefreshTagPages and
  // LayOutTags keep pages_ equal to the count on page 0.
  return Status::OK();
}

// Changes the page count on page 0 and in pages_ together. page0 must come from cache_->Write so
// that the change is part of the cache's current change.
void MdxIndex::SetFilePages(uint8_t* page0, uint32_t pages) {
  PutU32(page0 + mdx::kHdrPages, pages);
  pages_ = pages;
}

Status MdxIndex::CheckPage(uint32_t page) {
  uint32_t pages;
  DBE_RETURN_IF_ERROR(FilePages(&pages));
  // The block must begin after the header pages and end within the page count. With two pages a
  // block and ten pages in all, page 8 passes (8 + 2 = 10) and page 9 fails. The sum is taken in
  // 64 bits so that a huge page number cannot wrap around.
  if (page < mdx::kHeaderPages || static_cast<uint64_t>(page) + block_pages_ > pages) {
    return Status::Corrupt(path_ + ": page number " + std::to_string(page) + " out of range");
  }
  return Status::OK();
}

Status MdxIndex::TagRoot(const IndexTag& t, uint32_t* root) {
  const uint8_t* b;
  // The root is read from the tag's header page, not from t->header.root, because root splits and
  // rebuilds change it there.
  DBE_RETURN_IF_ERROR(cache_->Read(t.header_page, &b));
  *root = GetU32(b + mdx::kTagRoot);
  return Status::OK();
}

Status MdxIndex::RefreshTagPages() {
  // Page 0 may have gone back to its state before this session's stamp: stamp again.
  header_touched_ = false;
  const uint8_t* p0;
  DBE_RETURN_IF_ERROR(cache_->Read(0, &p0));
  // tags_ holds the compiled expressions of the tags found at open, so a different tag count
  // cannot be followed and counts as damage.
  if (GetU16(p0 + mdx::kHdrTagCount) != tags_.size()) {
    return Status::Corrupt(path_ + ": the index's tags changed while it was open");
  }
  pages_ = GetU32(p0 + mdx::kHdrPages);
  for (auto& t : tags_) {
    // Each tag's header page is re-read from its slot, because a layout or an undone change may
    // have moved it.
    t->header_page = GetU32(p0 + mdx::kTagTableOffset + t->slot * mdx::kSlotLength);
    // An impossible generation makes Next stop trusting every saved cursor and find its place
    // again by key.
    t->cursor_generation = ~uint64_t{0};
  }
  return Status::OK();
}

// The first change of a session bumps the tag's change counter and sets the update dates; the
// first change of a write session (see Refresh) also adds one to the change stamp.
Status MdxIndex::Touch(IndexTag* t) {
  if (!t->touched) {
    uint8_t* b;
    DBE_RETURN_IF_ERROR(cache_->Write(t->header_page, &b));
    // The tag's change counter is one byte and wraps from 255 to 0.
    b[mdx::kTagCounter] = static_cast<uint8_t>(b[mdx::kTagCounter] + 1);
    mdx::Ymd today = mdx::Ymd::Today();
    b[mdx::kTagDate] = today.y;
    b[mdx::kTagDate + 1] = today.m;
    b[mdx::kTagDate + 2] = today.d;
    t->touched = true;
  }
  if (!header_touched_) {
    uint8_t* p0;
    DBE_RETURN_IF_ERROR(cache_->Write(0, &p0));
    // The change stamp lies within the page 0 bytes that Refresh and BeginCachedRead compare with
    // the file, so raising it shows other openers that the index changed.
    PutU32(p0 + mdx::kHdrChangeStamp, GetU32(p0 + mdx::kHdrChangeStamp) + 1);
    mdx::Ymd today = mdx::Ymd::Today();
    p0[mdx::kHdrUpdated] = today.y;
    p0[mdx::kHdrUpdated + 1] = today.m;
    p0[mdx::kHdrUpdated + 2] = today.d;
    header_touched_ = true;
  }
  return Status::OK();
}

// A new node at the end of the file, linked to the tag's previously allocated node.
Status MdxIndex::Allocate(IndexTag* t, uint32_t* page, uint8_t** data) {
  uint8_t* p0;
  DBE_RETURN_IF_ERROR(cache_->Write(0, &p0));
  uint32_t pages = GetU32(p0 + mdx::kHdrPages);
  // Leaves room for two more blocks before the 32-bit page count would overflow.
  if (pages > 0xFFFFFFFFu - block_pages_ * 2) return Status::IOError(path_ + ": index too large");
  SetFilePages(p0, pages + block_pages_);
  uint8_t* th;
  DBE_RETURN_IF_ERROR(cache_->Write(t->header_page, &th));
  uint32_t prev = GetU32(th + mdx::kTagLastNode);
  // The new node becomes the tag's last node, and the word at offset 4 of its block links back to
  // the previous last node.
  PutU32(th + mdx::kTagLastNode, pages);
  // The tag's size in pages grows by one block.
  PutU32(th + mdx::kTagSize, GetU32(th + mdx::kTagSize) + block_pages_);
  DBE_RETURN_IF_ERROR(cache_->Fresh(pages, data));
  PutU32(*data + 4, prev);
  *page = pages;
  return Status::OK();
}

// A zeroed block at page, which may lie inside the old file (its old bytes are kept for undo)
// or past its end.
Status MdxIndex::NewBlock(uint32_t page, uint32_t old_pages, uint8_t** data) {
  // A block lying wholly inside the old file is taken through Write, so the cache keeps its old
  // image for undo, and is then zeroed. A block that reaches past the old end comes from Fresh.
  if (static_cast<uint64_t>(page) + block_pages_ <= old_pages) {
    DBE_RETURN_IF_ERROR(cache_->Write(page, data));
    std::memset(*data, 0, cache_->block_bytes());
    return Status::OK();
  }
  return cache_->Fresh(page, data);
}

Status MdxIndex::SetHasKeys(IndexTag* t, bool has) {
  const uint8_t* b;
  DBE_RETURN_IF_ERROR(cache_->Read(t->header_page, &b));
  // The page is changed only when the flag really changes, so a tag that already has keys gets no
  // dirty header page on every insert.
  if ((b[mdx::kTagHasKeys] != 0) == has) return Status::OK();
  uint8_t* w;
  DBE_RETURN_IF_ERROR(cache_->Write(t->header_page, &w));
  w[mdx::kTagHasKeys] = has ? 1 : 0;
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Reading the tree.

Status MdxIndex::ReadNode(const IndexTag& t, uint32_t page, const uint8_t** d, uint32_t* n,
                          bool* leaf) {
  DBE_RETURN_IF_ERROR(CheckPage(page));
  DBE_RETURN_IF_ERROR(cache_->Read(page, d));
  // A search touches lines all over the node: ask for all of them at once.
  for (uint32_t off = 0; off < cache_->block_bytes(); off += 64) __builtin_prefetch(*d + off);
  *n = GetU32(*d);
  // Counts beyond capacity are refused, which also keeps the read of the trailing word below
  // inside the block.
  if (*n > t.capacity) return Status::Corrupt(path_ + ": node entry count out of range");
  *leaf = GetU32(*d + 8 + *n * t.item_length()) == 0;
  return Status::OK();
}

// Walks from the root to a leaf, and at each level records the page and the index chosen in path.
// A branch key is the last key of its child's subtree, so the binary search picks the child that
// can hold the key; an index equal to the count follows the extra pointer.
Status MdxIndex::Descend(IndexTag* t, const uint8_t* key, Mode mode, Path* path) {
  uint32_t pages, page;
  DBE_RETURN_IF_ERROR(FilePages(&pages));
  DBE_RETURN_IF_ERROR(TagRoot(*t, &page));
  // No real tree is deeper than the file has blocks, so a cycle of child pointers ends as Corrupt
  // instead of looping.
  int max_depth = static_cast<int>(std::min<uint32_t>(mdx::kMaxDepth, pages / block_pages_));
  const uint32_t item = t->item_length();
  for (int depth = 0;; ++depth) {
    if (depth >= max_depth) return Status::Corrupt(path_ + ": tree deeper than the file holds");
    const uint8_t* d;
    uint32_t n;
    bool leaf;
    DBE_RETURN_IF_ERROR(ReadNode(*t, page, &d, &n, &leaf));
    uint32_t lo = 0, hi = n;
    // kLeftmost ignores key, which may then be null, and takes entry 0 at every level.
    if (mode != Mode::kLeftmost) {
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int c = Compare(*t, d + 8 + mid * item + 4, key);
        // kFirstGE stops at the first key not below key, and kFirstGT at the first key above it.
        // For keys B, D, F and key D that is index 1 or index 2.
        if (mode == Mode::kFirstGE ? c < 0 : c <= 0) lo = mid + 1; else hi = mid;
      }
    }
    path->page[depth] = page;
    path->idx[depth] = lo;
    if (leaf) {
      path->depth = depth + 1;
      return Status::OK();
    }
    // The word at entry lo is the child's page; for lo equal to n it is the extra pointer that
    // follows the last entry.
    page = GetU32(d + 8 + lo * item);
  }
}

// Moves path to the first entry of the next leaf to the right. It climbs to the lowest branch that
// still has a child to the right of the one taken, steps right, and goes down along the leftmost
// children. *found stays false when path was already in the last leaf.
Status MdxIndex::NextLeaf(IndexTag* t, Path* path, bool* found) {
  *found = false;
  const uint32_t item = t->item_length();
  for (int l = path->depth - 2; l >= 0; --l) {
    const uint8_t* d;
    uint32_t n;
    bool leaf;
    DBE_RETURN_IF_ERROR(ReadNode(*t, path->page[l], &d, &n, &leaf));
    if (leaf) return Status::Corrupt(path_ + ": leaves at different depths");
    // An index equal to the count means this level was reached through the extra pointer, which
    // has no right sibling here, so the walk climbs on.
    if (path->idx[l] >= n) continue;
    ++path->idx[l];
    uint32_t child = GetU32(d + 8 + path->idx[l] * item);
    for (int k = l + 1; k < path->depth; ++k) {
      DBE_RETURN_IF_ERROR(ReadNode(*t, child, &d, &n, &leaf));
      // Only the level of path->depth - 1 may be a leaf, matching the depth the original descent
      // found.
      if (leaf != (k == path->depth - 1)) {
        return Status::Corrupt(path_ + ": leaves at different depths");
      }
      path->page[k] = child;
      path->idx[k] = 0;
      // The leftmost child of a branch is the pointer of its first entry, at offset 8.
      child = GetU32(d + 8);
    }
    *found = true;
    return Status::OK();
  }
  return Status::OK();
}

// Makes path point at an entry: when the leaf index lies past the leaf's entries, it moves on to
// the following leaves, passing over empty ones. At the end of the tag *found is false and path is
// left as it was.
Status MdxIndex::Settle(IndexTag* t, Path* path, bool* found) {
  uint32_t pages;
  DBE_RETURN_IF_ERROR(FilePages(&pages));
  // A walk cannot visit more leaves than the file has blocks, so a cycle ends as Corrupt.
  uint32_t guard = pages / block_pages_ + 1;
  for (;;) {
    const uint8_t* d;
    uint32_t n;
    bool leaf;
    DBE_RETURN_IF_ERROR(ReadNode(*t, path->page[path->depth - 1], &d, &n, &leaf));
    if (path->idx[path->depth - 1] < n) {
      *found = true;
      return Status::OK();
    }
    Path next = *path;
    DBE_RETURN_IF_ERROR(NextLeaf(t, &next, found));
    if (!*found) return Status::OK();
    *path = next;
    if (--guard == 0) return Status::Corrupt(path_ + ": endless walk through the tree");
  }
}

Status MdxIndex::CurrentRecno(IndexTag* t, const Path& path, uint32_t* recno,
                              const uint8_t** key) {
  const uint8_t* d;
  uint32_t n;
  bool leaf;
  DBE_RETURN_IF_ERROR(ReadNode(*t, path.page[path.depth - 1], &d, &n, &leaf));
  uint32_t i = path.idx[path.depth - 1];
  if (i >= n) return Status::Corrupt(path_ + ": cursor outside its node");
  *recno = GetU32(d + 8 + i * t->item_length());
  if (key) *key = d + 8 + i * t->item_length() + 4;
  return Status::OK();
}

// Positions path at the first entry not before (key, recno); *exact when it is that entry. At
// the end of the tag, path points past the last entry of the last leaf.
Status MdxIndex::Locate(IndexTag* t, const uint8_t* key, uint32_t recno, Path* path,
                        bool* exact) {
  *exact = false;
  // The descent uses the key alone, and equal keys ordered by record number can spread over
  // several leaves, so the scan below moves on by (key, record).
  DBE_RETURN_IF_ERROR(Descend(t, key, Mode::kFirstGE, path));
  uint32_t pages;
  DBE_RETURN_IF_ERROR(FilePages(&pages));
  uint32_t guard = pages / block_pages_ + 1;
  const uint32_t item = t->item_length();
  for (;;) {
    const uint8_t* d;
    uint32_t n;
    bool leaf;
    int li = path->depth - 1;
    DBE_RETURN_IF_ERROR(ReadNode(*t, path->page[li], &d, &n, &leaf));
    uint32_t i = path->idx[li];
    while (i < n) {
      int c = Compare(*t, d + 8 + i * item + 4, key);
      uint32_t r = GetU32(d + 8 + i * item);
      // Entries with a smaller key, or the same key and a smaller record number, lie before the
      // place sought.
      if (c < 0 || (c == 0 && r < recno)) {
        ++i;
        continue;
      }
      *exact = c == 0 && r == recno;
      break;
    }
    path->idx[li] = i;
    // The place lies in this leaf; otherwise the scan goes on at the start of the next leaf.
    if (i < n) return Status::OK();
    Path next = *path;
    bool found;
    DBE_RETURN_IF_ERROR(NextLeaf(t, &next, &found));
    if (!found) return Status::OK();
    *path = next;
    if (--guard == 0) return Status::Corrupt(path_ + ": endless walk through the tree");
  }
}

// ---------------------------------------------------------------------------------------------
// Changing the tree.

Status MdxIndex::PropagateLastKey(IndexTag* t, const Path& path, int level, const uint8_t* key) {
  const uint32_t item = t->item_length();
  for (int l = level - 1; l >= 0; --l) {
    const uint8_t* d;
    uint32_t n;
    bool leaf;
    DBE_RETURN_IF_ERROR(ReadNode(*t, path.page[l], &d, &n, &leaf));
    uint32_t c = path.idx[l];
    if (c < n) {
      uint8_t* w;
      DBE_RETURN_IF_ERROR(cache_->Write(path.page[l], &w));
      std::memcpy(w + 8 + c * item + 4, key, t->key_length());
      return Status::OK();
    }
    // Reached through the extra pointer: the last key of the parent's subtree changes too.
  }
  return Status::OK();
}

// Puts (ptr, key) at position idx of the node at path level: ptr is a record number in a leaf and
// a child page in a branch. A full node splits in two, and the separator goes into the parent by
// recursion, up to a new root. Path entries below the changed levels are not updated, so callers
// descend again afterwards.
Status MdxIndex::InsertEntry(IndexTag* t, Path* path, int level, uint32_t idx, uint32_t ptr,
                             const uint8_t* key) {
  const uint32_t item = t->item_length();
  const uint32_t klen = t->key_length();
  const uint32_t block = cache_->block_bytes();
  const uint32_t page = path->page[level];
  const bool leaf = level == path->depth - 1;
  uint8_t* d;
  DBE_RETURN_IF_ERROR(cache_->Write(page, &d));
  uint32_t n = GetU32(d);
  if (n > t->capacity || idx > n) return Status::Corrupt(path_ + ": bad node");
  // A new last entry in a leaf changes the subtree's last key, so the branches are updated before
  // the insert, and a split that may follow starts from the right keys.
  if (leaf && idx == n) DBE_RETURN_IF_ERROR(PropagateLastKey(t, *path, level, key));

  // The entry buffer starts zeroed, so any bytes of the item after the key are zero.
  uint8_t entry[4 + mdx::kMaxKeyLength + 4] = {};
  PutU32(entry, ptr);
  std::memcpy(entry + 4, key, klen);

  // Fullness is judged by the header's max_keys; capacity is only the bound used to reject a
  // damaged count.
  if (n < t->header.max_keys) {
    uint8_t* at = d + 8 + idx * item;
    // In a branch the move also carries the extra pointer after the entries, hence the additional
    // four bytes.
    std::memmove(at + item, at, (n - idx) * item + (leaf ? 0 : 4));
    std::memcpy(at, entry, item);
    PutU32(d, n + 1);
    if (leaf) PutU32(d + 8 + (n + 1) * item, 0);  // foreign writers leave stale entries here
    return Status::OK();
  }

  // Split. all = the n + 1 entries in order; extra = the old last child of a branch.
  std::vector<uint8_t> all((n + 1) * item);
  std::memcpy(all.data(), d + 8, idx * item);
  std::memcpy(all.data() + idx * item, entry, item);
  std::memcpy(all.data() + (idx + 1) * item, d + 8 + idx * item, (n - idx) * item);
  uint32_t extra = leaf ? 0 : GetU32(d + 8 + n * item);

  uint32_t right_page;
  uint8_t* r;
  // The right half gets a new node at the end of the file, and the old page keeps the left half.
  DBE_RETURN_IF_ERROR(Allocate(t, &right_page, &r));
  std::vector<uint8_t> sep(klen);
  // The left node is cleared before it is refilled, except for its back link, so no stale entry or
  // pointer stays after its new count.
  uint32_t prev = GetU32(d + 4);
  std::memset(d, 0, block);
  PutU32(d + 4, prev);
  if (leaf) {
    // An entry appended at the end leaves the old node full (sequential appends pack leaves).
    uint32_t left_n = idx == n ? n : (n + 2) / 2;
    uint32_t right_n = n + 1 - left_n;
    PutU32(d, left_n);
    std::memcpy(d + 8, all.data(), left_n * item);
    PutU32(r, right_n);
    std::memcpy(r + 8, all.data() + left_n * item, right_n * item);
    // In a leaf split the separator is the left half's last key, which stays in the left leaf.
    std::memcpy(sep.data(), all.data() + (left_n - 1) * item + 4, klen);
  } else {
    // A branch keeps j entries; entry j's child becomes the left node's extra pointer and its key
    // the separator, and the right node gets the rest and the old extra. With n = 10 and j = 5,
    // that is 5 + 1 on the left and 5 + extra on the right.
    uint32_t j = idx == n ? n - 1 : (n + 1) / 2;
    PutU32(d, j);
    std::memcpy(d + 8, all.data(), j * item);
    PutU32(d + 8 + j * item, GetU32(all.data() + j * item));
    std::memcpy(sep.data(), all.data() + j * item + 4, klen);
    uint32_t right_n = n - j;
    PutU32(r, right_n);
    std::memcpy(r + 8, all.data() + (j + 1) * item, right_n * item);
    PutU32(r + 8 + right_n * item, extra);
  }

  // A split root becomes a new root with one key: the old page under the separator and the right
  // node as its extra pointer. The tag header points at the new root.
  if (level == 0) {
    uint32_t root_page;
    uint8_t* root;
    DBE_RETURN_IF_ERROR(Allocate(t, &root_page, &root));
    PutU32(root, 1);
    PutU32(root + 8, page);
    std::memcpy(root + 12, sep.data(), klen);
    PutU32(root + 8 + item, right_page);
    uint8_t* th;
    DBE_RETURN_IF_ERROR(cache_->Write(t->header_page, &th));
    PutU32(th + mdx::kTagRoot, root_page);
    return Status::OK();
  }
  // The parent's pointer to the old node now leads to the new right node (its key, the last key
  // of the pair, stays); {old node, its new last key} goes in just before it.
  uint8_t* pd;
  DBE_RETURN_IF_ERROR(cache_->Write(path->page[level - 1], &pd));
  uint32_t pn = GetU32(pd);
  uint32_t c = path->idx[level - 1];
  if (pn > t->capacity || c > pn) return Status::Corrupt(path_ + ": bad node");
  // When c equals the parent's count this overwrites the extra pointer; the insert below then adds
  // an entry at the end, and its move carries the extra word forward.
  PutU32(pd + 8 + c * item, right_page);
  return InsertEntry(t, path, level - 1, c, page, sep.data());
}

// Adds the entry (key, recno), marking the tag and file as changed first. appended says recno
// comes after every record already in the tag, so the entry goes after all equal keys without
// comparing record numbers.
Status MdxIndex::AddKey(IndexTag* t, const uint8_t* key, uint32_t recno, bool appended) {
  DBE_RETURN_IF_ERROR(Touch(t));
  Path path;
  // A unique tag holds each key once, under the lowest record number that has it.
  if (t->header.unique()) {
    DBE_RETURN_IF_ERROR(Descend(t, key, Mode::kFirstGE, &path));
    bool found;
    DBE_RETURN_IF_ERROR(Settle(t, &path, &found));
    if (found) {
      uint32_t r;
      const uint8_t* k;
      DBE_RETURN_IF_ERROR(CurrentRecno(t, path, &r, &k));
      if (Compare(*t, k, key) == 0) {
        // The entry keeps its place in key order and only takes the smaller record number.
        if (recno < r) {  // the key's first record is now this one
          uint8_t* w;
          DBE_RETURN_IF_ERROR(cache_->Write(path.page[path.depth - 1], &w));
          PutU32(w + 8 + path.idx[path.depth - 1] * t->item_length(), recno);
        }
        return Status::OK();
      }
    }
  }
  // An appended record sorts last among its equal keys, so a descent by key alone finds the place.
  // Otherwise Locate finds the exact (key, record) place, and an entry already present is not
  // added twice.
  if (appended) {
    DBE_RETURN_IF_ERROR(Descend(t, key, Mode::kFirstGT, &path));
  } else {
    bool exact;
    DBE_RETURN_IF_ERROR(Locate(t, key, recno, &path, &exact));
    if (exact) return Status::OK();
  }
  DBE_RETURN_IF_ERROR(
      InsertEntry(t, &path, path.depth - 1, path.idx[path.depth - 1], recno, key));
  return SetHasKeys(t, true);
}

// Deletes the entry (key, recno) from its leaf. Leaving a leaf empty rebuilds the tag, and
// removing a leaf's last entry updates the branch keys above it.
Status MdxIndex::RemoveKey(IndexTag* t, const uint8_t* key, uint32_t recno) {
  DBE_RETURN_IF_ERROR(Touch(t));
  Path path;
  bool exact;
  DBE_RETURN_IF_ERROR(Locate(t, key, recno, &path, &exact));
  if (!exact) {
    // In a unique tag an earlier record may hold the key, so having no entry for this record is
    // normal.
    if (t->header.unique()) return Status::OK();  // a later duplicate was never in the tag
    return Status::Corrupt(path_ + ": tag " + t->name + " lacks the entry of record " +
                           std::to_string(recno));
  }
  const uint32_t item = t->item_length();
  int li = path.depth - 1;
  uint8_t* d;
  DBE_RETURN_IF_ERROR(cache_->Write(path.page[li], &d));
  uint32_t n = GetU32(d), i = path.idx[li];
  std::memmove(d + 8 + i * item, d + 8 + (i + 1) * item, (n - i - 1) * item);
  // Clearing the old last slot also zeroes the word right after the new last entry, which ReadNode
  // reads as the leaf mark.
  std::memset(d + 8 + (n - 1) * item, 0, item);
  PutU32(d, n - 1);
  if (n - 1 == 0) {
    if (path.depth == 1) return SetHasKeys(t, false);
    // An empty leaf cannot stay in the tree (its branch key would have nothing to name):
    // lay the tag out anew from its remaining entries.
    return RebuildTagInPlace(t);
  }
  if (i == n - 1) {
    // The new last key is copied out before PropagateLastKey makes more cache calls.
    std::vector<uint8_t> last(d + 8 + (n - 2) * item + 4, d + 8 + (n - 2) * item + 4 + t->key_length());
    DBE_RETURN_IF_ERROR(PropagateLastKey(t, path, li, last.data()));
  }
  return Status::OK();
}

// Removes a unique tag's entry for recno and hands the key to the next record that has it. The
// entry can exist only when recno is the key's first record, so only later records are scanned.
// The scan reads the records one by one from recno + 1, and without records_ the key is simply
// left out.
Status MdxIndex::RemoveFromUnique(IndexTag* t, const uint8_t* key, uint32_t recno) {
  Path path;
  bool exact;
  DBE_RETURN_IF_ERROR(Locate(t, key, recno, &path, &exact));
  if (!exact) return Status::OK();
  DBE_RETURN_IF_ERROR(RemoveKey(t, key, recno));
  if (records_ == nullptr) return Status::OK();
  // The key's next record, if any, takes its place. It lies after recno: the entry was the
  // key's first record.
  std::vector<uint8_t> rec(layout_.record_length), k(t->key_length());
  uint32_t count = records_->RecordCount();
  for (uint32_t r = recno + 1; r <= count; ++r) {
    DBE_RETURN_IF_ERROR(records_->ReadRecord(r, rec.data()));
    if (!Passes(*t, rec.data(), r)) continue;
    MakeKey(*t, rec.data(), r, k.data());
    if (Compare(*t, k.data(), key) == 0) return AddKey(t, k.data(), r, false);
  }
  return Status::OK();
}

namespace {
// Zero means the normal run size kBulkRunEntries applies.
size_t bulk_run_entries_for_testing = 0;
}  // namespace

void SetIndexBulkRunEntriesForTesting(size_t entries) { bulk_run_entries_for_testing = entries; }

// Adds the entries of record recno to every tag whose FOR condition the record meets. When write
// buffering is on they are batched, and otherwise each goes into its tree at once as an appended
// key.
Status MdxIndex::Insert(uint32_t recno, const uint8_t* record) {
  if (!writable_ || closed_) return Status::NotSupported(path_ + ": index not open for writing");
  uint8_t key[mdx::kMaxKeyLength];
  if (buffering_) {
    // Appended entries wait in a batch and go into the trees in key order, a leaf at a time.
    if (pending_entries_ == 0 && !bulk_) DBE_RETURN_IF_ERROR(BeginBulkIfEmpty());
    if (bulk_) {
      const size_t run = bulk_run_entries_for_testing ? bulk_run_entries_for_testing : kBulkRunEntries;
      // The size checks happen before this record's entries are added, so a batch can pass its
      // limit by up to one entry per tag.
      if (pending_entries_ >= run) DBE_RETURN_IF_ERROR(SpillRuns());
    } else if (pending_entries_ >= kMaxPending) {
      DBE_RETURN_IF_ERROR(ApplyPending());
    }
    for (auto& t : tags_) {
      if (!Passes(*t, record, recno)) continue;
      const uint32_t item = t->item_length(), klen = t->key_length();
      uint8_t* entry = t->pending.Extend(item);
      PutU32(entry, recno);
      MakeKey(*t, record, recno, entry + 4);
      // Item bytes after the key are zeroed, as InsertEntry does for its entries.
      if (item > 4 + klen) std::memset(entry + 4 + klen, 0, item - 4 - klen);
      ++pending_entries_;
    }
    return Status::OK();
  }
  for (auto& t : tags_) {
    if (!Passes(*t, record, recno)) continue;
    MakeKey(*t, record, recno, key);
    Status s = AddKey(t.get(), key, recno, true);
    if (!s.ok()) {
      // Rollback drops every page change since the last commit, including this record's entries in
      // the tags handled before the failure; RefreshTagPages then brings the in-memory tag state
      // back in line.
      cache_->Rollback();
      RefreshTagPages();
      return s;
    }
  }
  return Status::OK();
}

namespace {

using PrefixEntry = std::pair<uint64_t, uint32_t>;

// Sorts v[0, n) by the first member, whose bytes above `byte` (7: the most significant) agree
// throughout; tmp has room for n entries. Most significant byte first: a counting pass, and a
// move only where the entries differ in that byte; groups that share a byte value go on with the
// next byte, small ones are sorted by comparison. Stable: the moves keep the order of equal
// bytes, and the comparison includes the second member, which ascends among equal firsts.
void SortByBytes(PrefixEntry* v, PrefixEntry* tmp, size_t n, int byte) {
  for (;;) {
    // Small groups are checked and, if not in order, sorted by comparison, which includes the
    // second member.
    if (n < 48) {
      // Often one key many times over (a date, a name): in order already.
      size_t i = 1;
      while (i < n && v[i - 1].first <= v[i].first) ++i;
      if (i < n) std::sort(v, v + n);
      return;
    }
    // All eight bytes agree, so the firsts are equal and the stable moves have kept the seconds
    // ascending.
    if (byte < 0) return;  // equal firsts: in order already
    const int shift = 8 * byte;
    uint32_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[(v[i].first >> shift) & 0xFF];
    // When every entry shares the byte, the counting pass has nothing to move, so the next byte is
    // taken without moving anything.
    if (count[(v[0].first >> shift) & 0xFF] == n) {  // all alike in this byte
      --byte;
      continue;
    }
    uint32_t start[256];
    uint32_t sum = 0;
    for (int d = 0; d < 256; ++d) {
      start[d] = sum;
      sum += count[d];
    }
    uint32_t at[256];
    std::memcpy(at, start, sizeof at);
    // Entries are placed by their byte in input order, which keeps the sort stable.
    for (size_t i = 0; i < n; ++i) tmp[at[(v[i].first >> shift) & 0xFF]++] = v[i];
    std::copy(tmp, tmp + n, v);
    for (int d = 0; d < 256; ++d) {
      // Each group of more than one entry sharing a byte is sorted on by the next lower byte.
      if (count[d] > 1) SortByBytes(v + start[d], tmp + start[d], count[d], byte - 1);
    }
    return;
  }
}

// Stable sort by the first member. Input already in order (keys appended in key order, as
// record numbers often are) costs one look.
void SortByPrefix(std::vector<PrefixEntry>* v) {
  const size_t n = v->size();
  if (n < 2) return;
  size_t i = 1;
  while (i < n && (*v)[i - 1].first <= (*v)[i].first) ++i;
  if (i == n) return;
  std::vector<PrefixEntry> tmp(n);
  SortByBytes(v->data(), tmp.data(), n, 7);
}

}  // namespace

void MdxIndex::ClearBatches() {
  // Drops every tag's batch together with both sets of commit marks. The batches' entries are then
  // gone, so only a rebuild or a finished application may call this.
  for (auto& t : tags_) t->pending.clear();
  pending_entries_ = 0;
  committed_pending_.clear();
  previous_pending_.clear();
}

// Drops the batched entries of changes since the last Commit (marks: sizes at each Commit).
void MdxIndex::TruncatePending(const std::vector<size_t>& sizes) {
  for (size_t i = 0; i < tags_.size(); ++i) {
    // A tag without a mark keeps no batched entries.
    size_t keep = i < sizes.size() ? sizes[i] : 0;
    tags_[i]->pending.Truncate(keep);
  }
  pending_entries_ = 0;
  // The entry count is worked out again from what the tags still hold.
  for (auto& t : tags_) pending_entries_ += t->pending.size() / t->item_length();
}

// Fills out with (prefix, index) pairs for the count items at base, in the tag's key order. Equal
// keys keep their index order, which is record order when the batch was filled in record order.
void MdxIndex::SortItems(const IndexTag& t, const uint8_t* base, size_t count,
                         std::vector<std::pair<uint64_t, uint32_t>>* out) const {
  const uint32_t item = t.item_length();
  std::vector<std::pair<uint64_t, uint32_t>>& order = *out;
  order.resize(count);
  for (uint32_t k = 0; k < count; ++k) order[k] = {SortPrefix(t, base + size_t{k} * item + 4), k};
  SortByPrefix(&order);
  // When a prefix is the whole key, the stable sort by prefix is already the final order.
  if (PrefixIsKey(t)) return;  // equal prefixes are equal keys, already in record order
  // Equal prefixes are put in order by the whole key; equal keys stay in record order.
  // Character keys: by the next eight bytes in the same way, as long as they tie.
  if (t.header.key_type == 'C') {
    std::vector<std::pair<uint64_t, uint32_t>> group;
    struct Range {
      size_t from, to;
      uint32_t offset;
    };
    std::vector<Range> ties;
    const uint32_t klen = t.header.key_length;
    auto add_ties = [&](size_t from, size_t to, uint32_t offset) {
      for (size_t i = from; i < to;) {
        size_t j = i + 1;
        while (j < to && order[j].first == order[i].first) ++j;
        // Runs need more work only while there are key bytes left past offset.
        if (j - i > 1 && offset < klen) {
          // Keys that agree in their remaining bytes too (the same name appended again) are
          // in record order already.
          const uint8_t* a = base + size_t{order[i].second} * item + 4 + offset;
          size_t k = i + 1;
          // A run is pushed only when some key in it differs from the run's first key in the
          // remaining bytes. A run of keys that are equal throughout is already in record order.
          while (k < j &&
                 CompareBytes(a, base + size_t{order[k].second} * item + 4 + offset,
                              klen - offset) == 0) {
            ++k;
          }
          if (k < j) ties.push_back({i, j, offset});
        }
        i = j;
      }
    };
    add_ties(0, count, 8);
    while (!ties.empty()) {
      Range r = ties.back();
      ties.pop_back();
      group.assign(order.begin() + static_cast<ptrdiff_t>(r.from),
                   order.begin() + static_cast<ptrdiff_t>(r.to));
      // Each entry of the run is given the prefix of its bytes from r.offset on, so the stable
      // sort orders the run by those bytes.
      for (auto& e : group) e.first = CharPrefix(t, base + size_t{e.second} * item + 4, r.offset);
      SortByPrefix(&group);
      std::copy(group.begin(), group.end(), order.begin() + static_cast<ptrdiff_t>(r.from));
      add_ties(r.from, r.to, r.offset + 8);
    }
    return;
  }
  // Numeric keys with equal prefixes are sorted by the full comparison, and equal keys keep their
  // index order.
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && order[j].first == order[i].first) ++j;
    if (j - i > 1) {
      std::sort(order.begin() + static_cast<ptrdiff_t>(i),
                order.begin() + static_cast<ptrdiff_t>(j), [&](const auto& a, const auto& b) {
                  int c = Compare(t, base + size_t{a.second} * item + 4,
                                  base + size_t{b.second} * item + 4);
                  return c != 0 ? c < 0 : a.second < b.second;
                });
    }
    i = j;
  }
}

// Inserts each tag's batched entries in key order and commits them as one change; in bulk mode
// FinishBulk lays the tags out instead. On failure the cache is rolled back and the batch kept, so
// a later call tries again.
Status MdxIndex::ApplyPending() {
  if (bulk_) return FinishBulk();
  if (pending_entries_ == 0 || closed_ || !writable_) return Status::OK();
  // Callers apply the batch before changing anything themselves: it is committed on its own.
  Status s;
  for (auto& t : tags_) {
    const uint32_t item = t->item_length();
    const size_t count = t->pending.size() / item;
    if (count == 0) continue;
    const uint8_t* base = t->pending.data();
    std::vector<std::pair<uint64_t, uint32_t>> order;
    SortItems(*t, base, count, &order);
    Path path;
    bool have_path = false;
    for (const auto& entry : order) {
      const uint32_t k = entry.second;
      const uint8_t* key = base + k * item + 4;
      const uint32_t recno = GetU32(base + k * item);
      // A unique tag, or a non-unique one without a remembered path, goes through AddKey. A
      // non-unique tag then descends again, because AddKey does not hand back the path it used.
      if (t->header.unique() || !have_path) {
        s = AddKey(t.get(), key, recno, true);
        have_path = false;
        if (!s.ok()) break;
        if (!t->header.unique()) {
          s = Descend(t.get(), key, Mode::kFirstGT, &path);
          if (!s.ok()) break;
          have_path = true;
        }
        continue;
      }
      // Keys come in order: the leaf of the previous key is still the place while the key is
      // below the branch key that led there (the first branch key above it).
      bool same = true;
      for (int l = path.depth - 2; l >= 0; --l) {
        const uint8_t* d;
        uint32_t n;
        bool leaf;
        s = ReadNode(*t, path.page[l], &d, &n, &leaf);
        if (!s.ok()) break;
        if (path.idx[l] < n) {
          // Requires the branch key to be strictly greater, because a kFirstGT descent sends a key
          // equal to a branch key to the next child.
          same = Compare(*t, d + 8 + path.idx[l] * item + 4, key) > 0;
          break;
        }
      }
      if (!s.ok()) break;
      if (!same) s = Descend(t.get(), key, Mode::kFirstGT, &path);
      if (!s.ok()) break;
      const uint8_t* d;
      uint32_t n;
      bool leaf;
      int li = path.depth - 1;
      s = ReadNode(*t, path.page[li], &d, &n, &leaf);
      if (!s.ok()) break;
      if (!leaf || n >= t->header.max_keys) {  // a split changes the path: take the long way
        s = AddKey(t.get(), key, recno, true);
        have_path = false;
        if (!s.ok()) break;
        continue;
      }
      uint32_t lo = 0, hi = n;
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        // The key goes after all equal keys in the leaf, as an appended record's entry does.
        if (Compare(*t, d + 8 + mid * item + 4, key) <= 0) lo = mid + 1; else hi = mid;
      }
      path.idx[li] = lo;
      s = InsertEntry(t.get(), &path, li, lo, recno, key);
      if (!s.ok()) break;
    }
    if (s.ok()) s = SetHasKeys(t.get(), true);
    if (!s.ok()) break;
  }
  // The whole batch becomes one committed change, apart from anything the caller changes
  // afterwards.
  if (s.ok()) s = cache_->Commit();
  if (!s.ok()) {
    cache_->Rollback();
    RefreshTagPages();
    return s;
  }
  ClearBatches();
  // The trees changed under every saved cursor, so each tag's Next finds its place again by key.
  for (auto& t : tags_) t->cursor_generation = ~uint64_t{0};
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Bulk load.

Status MdxIndex::HoldsKeys(bool* any) {
  *any = false;
  for (auto& t : tags_) {
    const uint8_t* b;
    DBE_RETURN_IF_ERROR(cache_->Read(t->header_page, &b));
    // The has-keys byte of each tag header is checked; any tag with keys counts.
    if (b[mdx::kTagHasKeys] != 0) *any = true;
  }
  return Status::OK();
}

Status MdxIndex::BeginBulkIfEmpty() {
  // Bulk mode needs buffering and at least one tag, and starts only when no tag yet holds a key.
  if (!buffering_ || tags_.empty()) return Status::OK();
  bool any = false;
  DBE_RETURN_IF_ERROR(HoldsKeys(&any));
  if (any) return Status::OK();
  bulk_ = true;
  // Each tag gets its own empty list of spilled runs.
  runs_.assign(tags_.size(), {});
  return Status::OK();
}

// Writes each tag's batch, sorted, as one run at the end of a scratch file, which is opened on
// first use. The batches are then cleared, so memory holds at most one run size of entries.
Status MdxIndex::SpillRuns() {
  if (!spill_) {
    DBE_RETURN_IF_ERROR(fs_->Open(SpillPath(), OpenMode::kCreate, &spill_));
    spill_end_ = 0;
  }
  uint64_t at = spill_end_;
  std::vector<Run> added(tags_.size());
  std::vector<std::pair<uint64_t, uint32_t>> order;
  std::vector<uint8_t> buf;
  for (size_t i = 0; i < tags_.size(); ++i) {
    IndexTag& t = *tags_[i];
    const uint32_t item = t.item_length();
    const size_t count = t.pending.size() / item;
    if (count == 0) continue;
    SortItems(t, t.pending.data(), count, &order);
    buf.resize(count * item);
    for (size_t k = 0; k < count; ++k) {
      // The items are copied in sorted order, so a run on disk can be merged without its order
      // vector.
      std::memcpy(buf.data() + k * item, t.pending.data() + size_t{order[k].second} * item, item);
    }
    DBE_RETURN_IF_ERROR(spill_->Write(at, buf.data(), buf.size()));
    added[i] = {at, static_cast<uint32_t>(count)};
    at += buf.size();
  }
  // Only a complete set of runs counts: a failed write leaves the batches as they were.
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (added[i].count > 0) runs_[i].push_back(added[i]);
  }
  spill_end_ = at;
  // Clearing the batches also clears the commit marks, which refer to the batches just spilled.
  ClearBatches();
  return Status::OK();
}

// Leaves bulk mode: the runs are forgotten, and the scratch file is closed and removed.
void MdxIndex::EndBulk() {
  bulk_ = false;
  runs_.clear();

  if (spill_) {
    spill_.reset();
    fs_->Remove(SpillPath());  // a scratch file left behind is harmless: the next run recreates it
  }
  spill_end_ = 0;
}

// Lays out every tag from its spilled runs and its batch in memory by a streaming merge. When
// there is nothing to merge, it only leaves bulk mode.
Status MdxIndex::FinishBulk() {
  if (closed_ || !writable_) return Status::OK();
  bool any = pending_entries_ > 0;
  for (const auto& r : runs_) any = any || !r.empty();
  if (!any) {
    EndBulk();
    return Status::OK();
  }
  // Each tag: a k-way merge of its spilled runs and its batch still in memory, in the tag's
  // order, equal keys in record order (runs hold ever later records).
  struct Cursor {
    // cur points at the cursor's current item, either in its read buffer or in the batch in
    // memory.
    const uint8_t* cur = nullptr;
    uint64_t prefix = 0;
    size_t seq = 0;  // run number: the tie-break between equal keys
    // A spilled run: read through buf.
    uint64_t offset = 0;
    uint64_t left = 0;  // items not yet read into buf
    std::vector<uint8_t> buf;
    size_t pos = 0, n = 0;
  };
  // A spilled run is read 64 KiB at a time, rounded down to whole items.
  constexpr size_t kReadBytes = size_t{64} << 10;
  std::vector<Cursor> cursors;
  // A binary heap of cursor numbers, the smallest (prefix, key, run) on top.
  std::vector<size_t> heap;
  std::vector<std::pair<uint64_t, uint32_t>> order;
  size_t memory_at = 0;
  const uint8_t* memory_base = nullptr;
  IndexTag* t = nullptr;
  uint32_t item = 0;
  bool exact = false;
  bool memory_prefixes = false;  // the sort left each entry's own prefix beside it
  Status read_status;
  // Advances cursor c; false at its end or on a failed read.
  auto advance = [&](Cursor* c) -> bool {
    // The cursor with the highest seq stands for the batch in memory, whose entries are later
    // records than every run's.
    if (c->seq == cursors.size() - 1) {  // the batch in memory comes last
      if (memory_at >= order.size()) return false;
      const std::pair<uint64_t, uint32_t>& o = order[memory_at++];
      c->cur = memory_base + size_t{o.second} * item;
      // For numeric and date tags the prefix the sort left beside each entry is the entry's own,
      // so it is reused. Character tags compute it again below.
      if (memory_prefixes) {
        c->prefix = o.first;
        return true;
      }
    } else {
      if (c->pos == c->n) {
        if (c->left == 0) return false;
        size_t want = static_cast<size_t>(std::min<uint64_t>(c->left, kReadBytes / item));
        c->buf.resize(want * item);
        Status r = ReadExact(spill_.get(), c->offset, want * item, c->buf.data());
        if (!r.ok()) {
          // The first failed read is kept and the cursor counts as ended. The shortened stream is
          // then caught through stream_status, and the layout fails.
          if (read_status.ok()) read_status = r;
          return false;
        }
        c->offset += want * item;
        c->left -= want;
        c->pos = 0;
        c->n = want;
      }
      c->cur = c->buf.data() + c->pos++ * item;
    }
    c->prefix = SortPrefix(*t, c->cur + 4);
    return true;
  };
  auto before = [&](size_t a, size_t b) {
    const Cursor& x = cursors[a];
    const Cursor& y = cursors[b];
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    // When the prefix is the whole key, equal prefixes are equal keys and need no full comparison.
    if (!exact) {
      int c = Compare(*t, x.cur + 4, y.cur + 4);
      if (c != 0) return c < 0;
    }
    // Among equal keys the earlier run comes first, so records stay in ascending order.
    return x.seq < y.seq;
  };
  // Puts the cursor at heap[at] in its place below it.
  auto sift_down = [&](size_t at) {
    const size_t n = heap.size();
    const size_t k = heap[at];
    for (;;) {
      size_t child = 2 * at + 1;
      if (child >= n) break;
      // The smaller of the two children is chosen by the same ordering.
      if (child + 1 < n && before(heap[child + 1], heap[child])) ++child;
      if (!before(heap[child], k)) break;
      heap[at] = heap[child];
      at = child;
    }
    heap[at] = k;
  };
  auto entries_of = [&](size_t i, EntryStream* next) -> Status {
    t = tags_[i].get();
    item = t->item_length();
    exact = PrefixIsKey(*t);
    memory_base = t->pending.data();
    // The batch still in memory is sorted like a spilled run.
    SortItems(*t, memory_base, t->pending.size() / item, &order);
    // Character keys that tie in their first eight bytes were put in order by their later
    // bytes, which left those later bytes beside them.
    memory_prefixes = t->header.key_type == 'N' || t->header.key_type == 'D';
    memory_at = 0;
    const std::vector<Run>& runs = runs_[i];
    cursors.clear();
    // One cursor per run plus the last one for the batch. Cursors that are empty from the start
    // stay out of the heap.
    cursors.resize(runs.size() + 1);
    heap.clear();
    for (size_t k = 0; k < cursors.size(); ++k) {
      cursors[k].seq = k;
      if (k < runs.size()) {
        cursors[k].offset = runs[k].offset;
        cursors[k].left = runs[k].count;
      }
      if (advance(&cursors[k])) heap.push_back(k);
    }
    // Bottom-up heap construction from the last parent to the root.
    for (size_t at = heap.size() / 2; at-- > 0;) sift_down(at);
    // The top cursor's entry is copied out, the cursor moves on and sinks to its place: runs
    // that do not interleave (keys appended in key order) cost two comparisons an entry.
    *next = [&](uint8_t* out, size_t max) -> size_t {
      size_t n = 0;
      while (n < max && !heap.empty()) {
        std::memcpy(out + n++ * item, cursors[heap[0]].cur, item);
        if (!advance(&cursors[heap[0]])) {
          heap[0] = heap.back();
          heap.pop_back();
        }
        if (!heap.empty()) sift_down(0);
      }
      return n;
    };
    // A failed first read of any run stops the layout of this tag before it begins.
    return read_status;
  };
  bool complete = false;
  // The streams capture locals of this call by reference; LayOutTags uses them only while it runs.
  Status s = LayOutTags(entries_of, &complete, [&] { return read_status; });
  if (!complete) return s;  // the runs stay: the next flush or the close lays the tags out again
  // Once the layout is complete, its entries replace the batches and runs even when a write
  // failed, because the new layout is kept in memory until the next flush or the close.
  ClearBatches();
  for (auto& tag : tags_) tag->cursor_generation = ~uint64_t{0};
  EndBulk();
  return s;
}

// Brings each tag in line with a record that changed from old_record to new_record. It removes the
// old entry and adds the new one only where the FOR result or the key differs. A failure rolls the
// cache back to the last commit.
Status MdxIndex::Replace(uint32_t recno, const uint8_t* old_record, const uint8_t* new_record) {
  if (!writable_ || closed_) return Status::NotSupported(path_ + ": index not open for writing");
  // The batch goes in first, so the trees hold every entry the removals below look for.
  DBE_RETURN_IF_ERROR(ApplyPending());
  std::vector<uint8_t> k1(mdx::kMaxKeyLength), k2(mdx::kMaxKeyLength);
  for (auto& t : tags_) {
    bool old_in = Passes(*t, old_record, recno), new_in = Passes(*t, new_record, recno);
    if (old_in) MakeKey(*t, old_record, recno, k1.data());
    if (new_in) MakeKey(*t, new_record, recno, k2.data());
    // The same key under the same record number means the entry is already right.
    if (old_in && new_in && std::memcmp(k1.data(), k2.data(), t->key_length()) == 0) continue;
    if (!old_in && !new_in) continue;
    Status s;
    // A unique tag hands the old key on to its next record, while any other tag just drops the
    // entry.
    if (old_in) s = t->header.unique() ? RemoveFromUnique(t.get(), k1.data(), recno)
                                       : RemoveKey(t.get(), k1.data(), recno);
    // The changed record is not the newest, so its place is found by both key and record number.
    if (s.ok() && new_in) s = AddKey(t.get(), k2.data(), recno, false);
    if (!s.ok()) {
      cache_->Rollback();
      RefreshTagPages();
      return s;
    }
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Whole-tag walks and bulk builds.

namespace {

struct WalkContext {
  // visited holds every node reached, so a node reached twice is reported as damage instead of
  // being walked again.
  std::unordered_set<uint32_t> visited;
  // The depth of the first leaf found; every other leaf must be at the same depth. -1 means no
  // leaf has been seen yet.
  int leaf_depth = -1;
  bool strict = false;
  std::vector<uint8_t>* items = nullptr;
  std::vector<uint32_t>* pages = nullptr;
};

}  // namespace

// Walks the whole tree from its root. It appends the leaf entries in order to items and every
// node's page to pages, either of which may be null. strict adds checks that Verify needs: no
// empty leaf below the root, no branch without keys, and each branch key equal to its child's last
// key.
Status MdxIndex::CollectEntries(IndexTag* t, std::vector<uint8_t>* items,
                                std::vector<uint32_t>* pages, bool strict) {
  WalkContext ctx;
  ctx.strict = strict;
  ctx.items = items;
  ctx.pages = pages;
  uint32_t root;
  DBE_RETURN_IF_ERROR(TagRoot(*t, &root));
  std::vector<uint8_t> last;
  std::function<Status(uint32_t, int, std::vector<uint8_t>*)> walk =
      [&](uint32_t page, int depth, std::vector<uint8_t>* last_key) -> Status {
    // A recursion deeper than kMaxDepth ends as damage.
    if (depth >= mdx::kMaxDepth) return Status::Corrupt(path_ + ": tree too deep");
    if (!ctx.visited.insert(page).second) {
      return Status::Corrupt(path_ + ": node " + std::to_string(page) + " reached twice");
    }
    if (ctx.pages) ctx.pages->push_back(page);
    const uint8_t* d;
    uint32_t n;
    bool leaf;
    DBE_RETURN_IF_ERROR(ReadNode(*t, page, &d, &n, &leaf));
    const uint32_t item = t->item_length();
    // The node is copied because the recursive calls read other pages through the cache, which the
    // pointer d would not survive reliably.
    std::vector<uint8_t> node(d, d + 8 + n * item + 4);
    if (leaf) {
      if (ctx.leaf_depth < 0) ctx.leaf_depth = depth;
      if (ctx.leaf_depth != depth) return Status::Corrupt(path_ + ": leaves at different depths");
      if (ctx.strict && n == 0 && depth > 0) {
        return Status::Corrupt(path_ + ": empty leaf inside the tree");
      }
      if (ctx.items) ctx.items->insert(ctx.items->end(), node.begin() + 8, node.begin() + 8 + n * item);
      if (n > 0) last_key->assign(node.begin() + 8 + (n - 1) * item + 4,
                                  node.begin() + 8 + (n - 1) * item + 4 + t->key_length());
      return Status::OK();
    }
    if (ctx.strict && n == 0) return Status::Corrupt(path_ + ": branch without keys");
    std::vector<uint8_t> child_last;
    // i runs up to n inclusive, so the extra child is walked as well.
    for (uint32_t i = 0; i <= n; ++i) {
      uint32_t child = GetU32(node.data() + 8 + i * item);
      child_last.clear();
      DBE_RETURN_IF_ERROR(walk(child, depth + 1, &child_last));
      // The extra child has no branch key, so only children 0 to n - 1 are compared.
      if (ctx.strict && i < n &&
          (child_last.empty() ||
           Compare(*t, node.data() + 8 + i * item + 4, child_last.data()) != 0)) {
        return Status::Corrupt(path_ + ": branch key of node " + std::to_string(page) +
                               " differs from the last key of its child");
      }
    }
    *last_key = child_last;
    return Status::OK();
  };
  return walk(root, 0, &last);
}

// Adapts a packed array of count items into an entry stream that hands out up to max items a call
// until the array is used up.
Status MdxIndex::BulkBuild(IndexTag* t, const std::vector<uint8_t>& items, size_t count,
                           const std::function<Status(uint32_t*)>& alloc, uint32_t old_pages,
                           BuildResult* out) {
  const uint32_t item = t->item_length();
  size_t at = 0;
  return BulkBuild(
      t,
      [&](uint8_t* to, size_t max) -> size_t {
        const size_t n = std::min(max, count - at);
        if (n > 0) std::memcpy(to, items.data() + at * item, n * item);
        at += n;
        return n;
      },
      alloc, old_pages, out);
}

// Builds a tag's tree bottom-up from entries that come in final order. Leaves are filled to
// max_keys, then branch levels of up to max_keys + 1 children are built until one root remains.
// Pages come from alloc and blocks from NewBlock, so pages inside old_pages keep their undo
// images.
Status MdxIndex::BulkBuild(IndexTag* t, const EntryStream& entries,
                           const std::function<Status(uint32_t*)>& alloc, uint32_t old_pages,
                           BuildResult* out) {
  const uint32_t item = t->item_length();
  const uint32_t klen = t->key_length();
  const uint32_t max = t->header.max_keys;
  // A node of the level being built: its page and (at last_keys[i * klen]) its last key.
  std::vector<uint32_t> level;
  std::vector<uint8_t> last_keys;
  uint32_t prev = 0;
  out->nodes = 0;
  // Every new node links at offset 4 to the node made before it, across all levels, in the order
  // they are made.
  auto node = [&](uint8_t** d) -> Status {
    uint32_t page;
    DBE_RETURN_IF_ERROR(alloc(&page));
    DBE_RETURN_IF_ERROR(NewBlock(page, old_pages, d));
    PutU32(*d + 4, prev);
    prev = page;
    ++out->nodes;
    return Status::OK();
  };
  // A leaf's entries are gathered first: a node is taken only when there is something for it.
  std::vector<uint8_t> leaf(size_t{max} * item);
  for (;;) {
    uint32_t m = 0;
    // The stream may return fewer items than asked for, so it is read again until the leaf is full
    // or the stream is dry.
    while (m < max) {
      const size_t got = entries(leaf.data() + size_t{m} * item, max - m);
      if (got == 0) break;
      m += static_cast<uint32_t>(got);
    }
    // A stream that runs dry exactly at a leaf boundary ends here without an empty leaf.
    if (m == 0 && !level.empty()) break;
    uint8_t* d;
    DBE_RETURN_IF_ERROR(node(&d));
    // A tag without entries gets a single empty leaf that is also its root.
    if (m == 0) {  // no entries at all: an empty root leaf
      out->root = out->first_leaf = out->last_node = prev;
      return Status::OK();
    }
    std::memcpy(d + 8, leaf.data(), size_t{m} * item);
    PutU32(d, m);
    level.push_back(prev);
    const uint8_t* last = leaf.data() + size_t{m - 1} * item;
    last_keys.insert(last_keys.end(), last + 4, last + 4 + klen);
    // Only the last leaf can hold fewer than max_keys entries.
    if (m < max) break;
  }
  out->first_leaf = level[0];
  while (level.size() > 1) {
    const size_t per = max + 1;
    // Groups of up to max + 1 children, with the last group taking the rest.
    size_t groups = (level.size() + per - 1) / per;
    std::vector<size_t> sizes(groups, per);
    sizes.back() = level.size() - (groups - 1) * per;
    // A branch with one child would have no key, so the group before gives one child to the last
    // group. For 12 children with max 10, the sizes 11 and 1 become 10 and 2.
    if (groups > 1 && sizes.back() == 1) {  // a branch needs two children
      --sizes[groups - 2];
      ++sizes.back();
    }
    std::vector<uint32_t> next;
    std::vector<uint8_t> next_keys;
    size_t at = 0;
    for (size_t g = 0; g < groups; ++g) {
      uint8_t* d;
      DBE_RETURN_IF_ERROR(node(&d));
      size_t k = sizes[g];
      // A branch of k children holds k - 1 keys, each the last key of its child, and the last
      // child goes into the extra pointer.
      PutU32(d, static_cast<uint32_t>(k - 1));
      for (size_t c = 0; c + 1 < k; ++c) {
        PutU32(d + 8 + c * item, level[at + c]);
        std::memcpy(d + 8 + c * item + 4, last_keys.data() + (at + c) * klen, klen);
      }
      PutU32(d + 8 + (k - 1) * item, level[at + k - 1]);
      next.push_back(prev);
      // The branch's own last key is its last child's, which the level above uses as its key.
      const uint8_t* lk = last_keys.data() + (at + k - 1) * klen;
      next_keys.insert(next_keys.end(), lk, lk + klen);
      at += k;
    }
    level.swap(next);
    last_keys.swap(next_keys);
  }
  out->root = level[0];
  // The root is the last node made, so it is also the tag's last node.
  out->last_node = prev;
  return Status::OK();
}

// Lays a tag out again from its current entries, reusing its own node pages in ascending order
// before growing the file. The new tree is fully packed, and the tag header is pointed at it.
Status MdxIndex::RebuildTagInPlace(IndexTag* t) {
  std::vector<uint8_t> items;
  std::vector<uint32_t> pages;
  DBE_RETURN_IF_ERROR(CollectEntries(t, &items, &pages, false));
  uint32_t old_pages;
  DBE_RETURN_IF_ERROR(FilePages(&old_pages));
  size_t next = 0;
  auto alloc = [&](uint32_t* page) -> Status {
    // The old tree's pages are used first, so the rebuild adds no pages unless it needs more nodes
    // than the old tree had.
    if (next < pages.size()) {
      *page = pages[next++];
      return Status::OK();
    }
    uint8_t* p0;
    DBE_RETURN_IF_ERROR(cache_->Write(0, &p0));
    *page = GetU32(p0 + mdx::kHdrPages);
    SetFilePages(p0, *page + block_pages_);
    return Status::OK();
  };
  // Sorted so that the new nodes take the old pages in file order.
  std::sort(pages.begin(), pages.end());
  BuildResult r;
  DBE_RETURN_IF_ERROR(
      BulkBuild(t, items, items.size() / t->item_length(), alloc, old_pages, &r));
  uint8_t* th;
  DBE_RETURN_IF_ERROR(cache_->Write(t->header_page, &th));
  PutU32(th + mdx::kTagRoot, r.root);
  PutU32(th + mdx::kTagSize, r.nodes * block_pages_);
  PutU32(th + mdx::kTagFirstNode, r.first_leaf);
  PutU32(th + mdx::kTagLastNode, r.last_node);
  // The has-keys flag follows whether any entry remained.
  th[mdx::kTagHasKeys] = items.empty() ? 0 : 1;
  return Status::OK();
}

// Rebuilds every tag from scratch from the table's records and rewrites the whole index file
// through LayOutTags.
Status MdxIndex::Rebuild(RecordSource* records) {
  if (!writable_ || closed_) return Status::NotSupported(path_ + ": index not open for writing");
  // Any uncommitted page change is dropped, and the batches and bulk runs go too, because the
  // records already hold every entry they would add.
  cache_->Rollback();
  // The records hold every batched entry's record: the rebuild replaces the batch.
  EndBulk();
  ClearBatches();
  const uint32_t count = records->RecordCount();
  std::vector<std::vector<uint8_t>> raw(tags_.size());
  // Every record may pass a tag's FOR condition, so room for one entry per record is reserved.
  for (size_t i = 0; i < tags_.size(); ++i) raw[i].reserve(size_t{count} * tags_[i]->item_length());
  std::vector<uint8_t> rec(layout_.record_length);
  for (uint32_t r = 1; r <= count; ++r) {
    DBE_RETURN_IF_ERROR(records->ReadRecord(r, rec.data()));
    for (size_t i = 0; i < tags_.size(); ++i) {
      IndexTag& t = *tags_[i];
      if (!Passes(t, rec.data(), r)) continue;
      size_t at = raw[i].size();
      // The entry is zeroed first, so item bytes after the key are zero.
      raw[i].resize(at + t.item_length(), 0);
      PutU32(raw[i].data() + at, r);
      MakeKey(t, rec.data(), r, raw[i].data() + at + 4);
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> order;
  size_t at = 0;
  auto entries_of = [&](size_t i, EntryStream* next) -> Status {
    // Tags are laid out in order, so the previous tag's entries are no longer needed and their
    // memory is released.
    if (i > 0) std::vector<uint8_t>().swap(raw[i - 1]);
    const IndexTag& t = *tags_[i];
    SortItems(t, raw[i].data(), raw[i].size() / t.item_length(), &order);
    at = 0;
    *next = [&, i](uint8_t* out, size_t max) -> size_t {
      const uint32_t item = tags_[i]->item_length();
      size_t n = 0;
      for (; n < max && at < order.size(); ++n, ++at) {
        std::memcpy(out + n * item, raw[i].data() + size_t{order[at].second} * item, item);
      }
      return n;
    };
    return Status::OK();
  };
  bool complete = false;
  return LayOutTags(entries_of, &complete);
}

// Rewrites the whole index from page kHeaderPages. Each tag gets a header block followed by its
// tree, built from the stream entries_of gives for it, and page 0 is then rewritten with the new
// page count and tag table. *complete tells the caller whether the new layout stands, even when a
// write failed.
Status MdxIndex::LayOutTags(const std::function<Status(size_t, EntryStream*)>& entries_of,
                            bool* complete, const std::function<Status()>& stream_status) {
  *complete = false;
  // The layout starts from the last committed state.
  cache_->Rollback();
  bool committed = false;  // some of the new layout already went through a Commit
  Status write_status;     // the first failed write of the layout
  Status s = [&]() -> Status {
    uint32_t old_pages;
    DBE_RETURN_IF_ERROR(FilePages(&old_pages));
    // The change counters are read before any header block is overwritten, because the new header
    // pages may fall on the old ones.
    std::vector<uint8_t> counters;
    for (auto& t : tags_) {
      const uint8_t* b;
      DBE_RETURN_IF_ERROR(cache_->Read(t->header_page, &b));
      counters.push_back(b[mdx::kTagCounter]);
    }
    const mdx::Ymd today = mdx::Ymd::Today();
    uint32_t page = mdx::kHeaderPages;
    // Pages are handed out in sequence from the first page after the header, reusing the old
    // file's pages.
    auto alloc = [&](uint32_t* p) -> Status {
      if (page > 0xFFFFFFFFu - block_pages_ * 2) return Status::IOError(path_ + ": index too large");
      *p = page;
      page += block_pages_;
      // Blocks already laid out go to the file as they pile up, so that a large layout does not
      // stay in memory whole.
      if (cache_->dirty_bytes() >= kBuildDirtyBytes) {
        Status c = cache_->Commit(/*keep_on_failure=*/true);
        // committed is set even when this commit fails: part of the new layout may have reached
        // the file.
        committed = true;
        if (c.ok()) c = cache_->Flush();
        // A failed write does not stop the layout; the first failure is kept and returned at the
        // end.
        if (!c.ok() && write_status.ok()) write_status = c;
        if (c.ok()) cache_->Trim(kBuildDirtyBytes);
      }
      return Status::OK();
    };
    for (size_t i = 0; i < tags_.size(); ++i) {
      IndexTag* t = tags_[i].get();
      const uint32_t item = t->item_length();
      EntryStream source;
      DBE_RETURN_IF_ERROR(entries_of(i, &source));
      std::vector<uint8_t> last(item);
      bool have_last = false;
      size_t entries = 0;
      EntryStream next = [&](uint8_t* out, size_t max) -> size_t {
        // A non-unique tag takes the stream as it is.
        if (!t->header.unique()) {
          const size_t got = source(out, max);
          entries += got;
          return got;
        }
        // A unique tag keeps the first entry of each key.
        for (;;) {
          const size_t got = source(out, max);
          if (got == 0) return 0;
          size_t kept = 0;
          for (size_t k = 0; k < got; ++k) {
            const uint8_t* e = out + k * item;
            // Entries are compared with the last entry kept, which survives between calls, so a
            // key repeated across two chunks is kept only once.
            if (have_last && Compare(*t, last.data() + 4, e + 4) == 0) continue;
            std::memcpy(last.data(), e, item);
            have_last = true;
            if (kept != k) std::memcpy(out + kept * item, e, item);
            ++kept;
          }
          // Returning zero means the stream has ended, so a chunk made only of repeats is skipped
          // and the next one read.
          if (kept > 0) {
            entries += kept;
            return kept;
          }
        }
      };
      uint32_t header_page = 0;
      // Each tag's header page is taken before its tree, so it comes right before the tag's nodes.
      DBE_RETURN_IF_ERROR(alloc(&header_page));
      BuildResult r;
      DBE_RETURN_IF_ERROR(BulkBuild(t, next, alloc, old_pages, &r));
      if (stream_status) DBE_RETURN_IF_ERROR(stream_status());
      uint8_t* th;
      // The header is written only after the tree, once its root, size and first leaf are known.
      DBE_RETURN_IF_ERROR(NewBlock(header_page, old_pages, &th));
      mdx::TagHeader h = t->header;
      h.root = r.root;
      h.size = r.nodes * block_pages_;
      // The counter is one more than before the layout, and wraps at 256.
      h.counter = static_cast<uint8_t>(counters[i] + 1);
      h.has_keys = entries > 0;
      h.first_node = r.first_leaf;
      h.last_node = r.root;
      h.date = today;
      h.single_field = t->key_expr->single_field() >= 0;
      h.Encode(th);
      t->header_page = header_page;
      // The tag counts as changed for this session, so Touch does not raise its counter again.
      t->touched = true;
    }
    uint8_t* p0;
    DBE_RETURN_IF_ERROR(cache_->Write(0, &p0));
    mdx::FileHeader fh;
    // The old header is decoded so that its other fields carry over into the new one.
    DBE_RETURN_IF_ERROR(mdx::FileHeader::Decode(p0, &fh));
    const uint32_t stamp = GetU32(p0 + mdx::kHdrChangeStamp);
    fh.pages = page;
    pages_ = page;
    fh.tag_count = static_cast<uint16_t>(tags_.size());
    fh.updated = today;
    // The header bytes are cleared before encoding, so nothing of the old tag table remains.
    std::memset(p0, 0, mdx::kHeaderBytes);
    fh.Encode(p0);
    PutU32(p0 + mdx::kHdrChangeStamp, stamp + 1);
    // Tag tree: a binary search tree over the names in slot order.
    std::vector<mdx::TagSlot> slots(tags_.size());
    for (size_t i = 0; i < tags_.size(); ++i) {
      slots[i].header_page = tags_[i]->header_page;
      slots[i].name = tags_[i]->name;
      slots[i].key_format = tags_[i]->key_format;
      slots[i].key_type = tags_[i]->header.key_type;
      if (i == 0) continue;
      size_t cur = 0;
      for (;;) {
        bool less = slots[i].name < slots[cur].name;
        uint8_t& link = less ? slots[cur].less : slots[cur].greater;
        if (link == 0) {
          link = static_cast<uint8_t>(i + 1);
          slots[i].parent = static_cast<uint8_t>(cur + 1);
          break;
        }
        cur = link - 1u;
      }
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      slots[i].Encode(p0 + mdx::kTagTableOffset + i * mdx::kSlotLength);
    }
    // Page 0 is already stamped for this session, so Touch does not raise the stamp again.
    header_touched_ = true;
    return Status::OK();
  }();
  if (!s.ok()) {
    cache_->Rollback();
    // Tag pages and the page count are re-read only when none of the new layout was committed.
    if (!committed) RefreshTagPages();
    for (auto& t : tags_) t->cursor_generation = ~uint64_t{0};
    return s;
  }
  *complete = true;
  // The table's records already changed: a failed write keeps the new layout in memory, to be
  // written by the next flush or the close, rather than going back to an index of the old
  // records.
  s = cache_->Commit(/*keep_on_failure=*/true);
  cache_->ForgetUndo();  // a new layout is never undone: drop the old file's images at once
  for (auto& t : tags_) t->cursor_generation = ~uint64_t{0};
  // A write failure during the layout takes precedence over the outcome of the final commit.
  return write_status.ok() ? s : write_status;
}

// ---------------------------------------------------------------------------------------------
// Transactions and the file.

Status MdxIndex::Commit() {
  if (closed_) return Status::NotSupported(path_ + ": index closed");
  Status s = cache_->Commit();
  if (!s.ok()) {
    RefreshTagPages();
    TruncatePending(committed_pending_);
    return s;
  }
  // Two small vectors, reused: a commit per appended record must not allocate.
  previous_pending_.swap(committed_pending_);
  committed_pending_.resize(tags_.size());
  // The new marks are the batch sizes at this commit.
  for (size_t i = 0; i < tags_.size(); ++i) committed_pending_[i] = tags_[i]->pending.size();
  return s;
}

// Undoes the last committed change and cuts the batches back to their sizes at the commit before
// it, so entries batched by the undone change disappear with it.
Status MdxIndex::Undo() {
  if (closed_) return Status::NotSupported(path_ + ": index closed");
  Status s = cache_->Undo();
  Status r = RefreshTagPages();
  TruncatePending(previous_pending_);
  // The marks of the undone commit are replaced by the earlier ones.
  committed_pending_ = previous_pending_;
  return s.ok() ? r : s;
}

void MdxIndex::SetWriteBuffering(bool on) {
  if (!cache_ || closed_) return;
  // Entries still batched go in now; should that fail, the next operation tries again.
  if (!on) ApplyPending();
  buffering_ = on;
  cache_->SetBuffering(on);
}

Status MdxIndex::Flush() {
  if (closed_ || !writable_) return Status::OK();
  // The batch goes in and commits before the cache writes its pages out.
  DBE_RETURN_IF_ERROR(ApplyPending());
  return cache_->Flush();
}

Status MdxIndex::Sync() {
  if (closed_ || !writable_) return Status::OK();
  DBE_RETURN_IF_ERROR(ApplyPending());
  DBE_RETURN_IF_ERROR(cache_->Flush());
  // The file is synced only after the batch is applied and every page is written.
  return file_->Sync();
}

// Picks up changes other openers made to the file. The check is skipped while anything of this
// opener's is unwritten, batched or in bulk mode, since clearing the cache would lose it.
Status MdxIndex::Refresh() {
  if (closed_ || !cache_) return Status::OK();
  // The next write session raises the change stamp again, as the comment on Touch says.
  header_touched_ = false;
  if (cache_->HasDirty() || cache_->InChange() || pending_entries_ > 0 || bulk_) {
    return Status::OK();
  }
  uint8_t head[mdx::kHdrChangeStamp + 4];
  DBE_RETURN_IF_ERROR(ReadExact(file_.get(), 0, sizeof head, head));
  const uint8_t* cached = cache_->Peek(0);
  // The page 0 bytes up to and including the change stamp are unchanged, so the cache still
  // matches the file.
  if (cached != nullptr && std::memcmp(cached, head, sizeof head) == 0) return Status::OK();
  cache_->Clear();
  Status s = RefreshTagPages();
  header_touched_ = false;
  if (!s.ok()) return s;
  // Tag header pages read from the changed page 0 are checked before use.
  for (auto& t : tags_) DBE_RETURN_IF_ERROR(CheckPage(t->header_page));
  return Status::OK();
}

// Sets *fresh when page 0 is already cached and the file's header bytes up to the change stamp
// still match it. In that case the cache serves reads only from the blocks it holds until
// EndCachedRead.
Status MdxIndex::BeginCachedRead(bool* fresh) {
  *fresh = false;
  if (closed_ || !cache_ || cache_->HasDirty() || cache_->InChange() || pending_entries_ > 0 ||
      bulk_) {
    return Status::OK();
  }
  const uint8_t* cached = cache_->Peek(0);
  if (cached == nullptr) return Status::OK();
  uint8_t head[mdx::kHdrChangeStamp + 4];
  DBE_RETURN_IF_ERROR(ReadExact(file_.get(), 0, sizeof head, head));
  *fresh = std::memcmp(cached, head, sizeof head) == 0;
  if (*fresh) cache_->SetCachedOnly(true);
  return Status::OK();
}

bool MdxIndex::EndCachedRead() {
  if (!cache_) return false;
  // The read is complete when no block was missing from the cache while cached-only was on.
  bool complete = !cache_->missed();
  cache_->SetCachedOnly(false);
  return complete;
}

// Drops any uncommitted change, applies the batch as of the last commit, writes out the pages, and
// with trim cuts the file back to its page count. An error returns before closed_ is set, so Close
// can be called again.
Status MdxIndex::Close(bool trim) {
  if (closed_) return Status::OK();
  if (writable_ && cache_) {
    cache_->Rollback();
    TruncatePending(committed_pending_);
    DBE_RETURN_IF_ERROR(ApplyPending());
    DBE_RETURN_IF_ERROR(cache_->Flush());
    // Blocks of an undone change may lie past the page count: the file ends at the count.
    uint32_t pages;
    uint64_t size;
    // The file is shortened only when both sizes are known and it is longer than the page count.
    if (trim && FilePages(&pages).ok() && file_->Size(&size).ok() &&
        size > static_cast<uint64_t>(pages) * mdx::kPageSize) {
      DBE_RETURN_IF_ERROR(file_->Truncate(static_cast<uint64_t>(pages) * mdx::kPageSize));
    }
  }
  cache_.reset();
  file_.reset();
  closed_ = true;
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Walking a tag.

Status MdxIndex::Seek(IndexTag* t, std::string_view text, uint32_t* recno) {
  *recno = 0;
  if (closed_ || t == nullptr) return Status::InvalidArgument("no tag");
  DBE_RETURN_IF_ERROR(ApplyPending());
  uint8_t key[mdx::kMaxKeyLength];
  const uint32_t klen = t->key_length();
  switch (t->header.key_type) {
    case 'C': {
      // Text longer than the key matches only when the extra characters are blanks: with a 5-byte
      // key, "SMITH  " searches for "SMITH", and "SMITHS" is NotFound.
      if (text.size() > klen) {
        for (size_t i = klen; i < text.size(); ++i) {
          if (text[i] != ' ') return Status::NotFound("key longer than the tag's keys");
        }
        text = text.substr(0, klen);
      }
      std::memcpy(key, text.data(), text.size());
      std::memset(key + text.size(), ' ', klen - text.size());
      break;
    }
    case 'N':
      if (!mdx::EncodeNumericText(text, key)) {
        return Status::InvalidArgument("search key is not a number");
      }
      break;
    default: {
      int64_t jdn;
      if (!mdx::ParseDate(text, &jdn)) {
        return Status::InvalidArgument("search key is not a date YYYYMMDD");
      }
      mdx::EncodeDate(static_cast<double>(jdn), key);
      break;
    }
  }
  Path path;
  DBE_RETURN_IF_ERROR(Descend(t, key, Mode::kFirstGE, &path));
  bool found;
  DBE_RETURN_IF_ERROR(Settle(t, &path, &found));
  if (!found) return Status::NotFound("key not in tag");
  uint32_t r;
  const uint8_t* k;
  DBE_RETURN_IF_ERROR(CurrentRecno(t, path, &r, &k));
  // The first entry not below the key must be that key.
  if (Compare(*t, k, key) != 0) return Status::NotFound("key not in tag");
  t->cursor = path;
  t->cursor_generation = cache_->generation();
  *recno = r;
  return Status::OK();
}

// Positions the tag's cursor at its first entry. An empty tag leaves *recno 0 and returns OK.
Status MdxIndex::First(IndexTag* t, uint32_t* recno) {
  *recno = 0;
  if (closed_ || t == nullptr) return Status::InvalidArgument("no tag");
  DBE_RETURN_IF_ERROR(ApplyPending());
  Path path;
  DBE_RETURN_IF_ERROR(Descend(t, nullptr, Mode::kLeftmost, &path));
  bool found;
  DBE_RETURN_IF_ERROR(Settle(t, &path, &found));
  if (!found) return Status::OK();
  DBE_RETURN_IF_ERROR(CurrentRecno(t, path, recno, nullptr));
  t->cursor = path;
  t->cursor_generation = cache_->generation();
  return Status::OK();
}

// Gives the entry after record recno's in tag order, or 0 at the end. The saved cursor is used
// when its generation is current and it still points at recno; otherwise the place is found again
// from the record's key.
Status MdxIndex::Next(IndexTag* t, uint32_t recno, const uint8_t* record, uint32_t* next) {
  *next = 0;
  if (closed_ || t == nullptr) return Status::InvalidArgument("no tag");
  DBE_RETURN_IF_ERROR(ApplyPending());
  Path path;
  uint32_t at = 0;
  bool valid = t->cursor_generation == cache_->generation() &&
               CurrentRecno(t, t->cursor, &at, nullptr).ok() && at == recno;
  if (valid) {
    path = t->cursor;
    // The step may pass the leaf's end; Settle below moves on to the next leaf.
    ++path.idx[path.depth - 1];
  } else {
    uint8_t key[mdx::kMaxKeyLength];
    MakeKey(*t, record, recno, key);
    bool exact;
    DBE_RETURN_IF_ERROR(Locate(t, key, recno, &path, &exact));
    // Without an exact match, Locate already points at the entry after where recno's entry would
    // be.
    if (exact) ++path.idx[path.depth - 1];
  }
  bool found;
  DBE_RETURN_IF_ERROR(Settle(t, &path, &found));
  if (!found) {
    // At the end no cursor is kept, so the next Next finds its place by key.
    t->cursor_generation = ~uint64_t{0};
    return Status::OK();
  }
  DBE_RETURN_IF_ERROR(CurrentRecno(t, path, next, nullptr));
  t->cursor = path;
  t->cursor_generation = cache_->generation();
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Checking a tag against its records.

Status MdxIndex::Verify(IndexTag* t, RecordSource* records) {
  if (closed_) return Status::InvalidArgument("index closed");
  DBE_RETURN_IF_ERROR(ApplyPending());
  std::vector<uint8_t> items;
  DBE_RETURN_IF_ERROR(CollectEntries(t, &items, nullptr, true));
  const uint32_t item = t->item_length();
  const size_t n = items.size() / item;
  for (size_t i = 1; i < n; ++i) {
    const uint8_t* a = items.data() + (i - 1) * item;
    const uint8_t* b = items.data() + i * item;
    int c = Compare(*t, a + 4, b + 4);
    // Equal keys must have ascending record numbers, and a unique tag may not hold the same key
    // twice.
    if (c > 0 || (c == 0 && GetU32(a) >= GetU32(b)) || (c == 0 && t->header.unique())) {
      return Status::Corrupt(t->name + ": entries out of order at position " + std::to_string(i));
    }
  }
  // Contents: what the records say the tag must hold.
  std::vector<uint8_t> want;
  std::vector<uint8_t> rec(layout_.record_length);
  const uint32_t count = records->RecordCount();
  for (uint32_t r = 1; r <= count; ++r) {
    DBE_RETURN_IF_ERROR(records->ReadRecord(r, rec.data()));
    if (!Passes(*t, rec.data(), r)) continue;
    size_t at = want.size();
    want.resize(at + item, 0);
    PutU32(want.data() + at, r);
    MakeKey(*t, rec.data(), r, want.data() + at + 4);
  }
  size_t m = want.size() / item;
  std::vector<uint32_t> order(m);
  for (uint32_t k = 0; k < m; ++k) order[k] = k;
  // The expected entries are put in the tag's key order, with equal keys in record order, the
  // order the tree must have.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = Compare(*t, want.data() + a * item + 4, want.data() + b * item + 4);
    if (c != 0) return c < 0;
    return a < b;
  });
  size_t j = 0;
  const uint8_t* prev = nullptr;
  for (uint32_t k : order) {
    const uint8_t* e = want.data() + k * item;
    // A unique tag expects only the first record of each key.
    if (t->header.unique() && prev && Compare(*t, prev + 4, e + 4) == 0) continue;
    prev = e;
    if (j >= n) {
      return Status::Corrupt(t->name + ": record " + std::to_string(GetU32(e)) + " missing");
    }
    const uint8_t* g = items.data() + j * item;
    if (GetU32(g) != GetU32(e) || Compare(*t, g + 4, e + 4) != 0) {
      return Status::Corrupt(t->name + ": entry " + std::to_string(j) + " is record " +
                             std::to_string(GetU32(g)) + ", expected record " +
                             std::to_string(GetU32(e)));
    }
    ++j;
  }
  // Tree entries left over after all expected ones are counted as extra.
  if (j != n) return Status::Corrupt(t->name + ": " + std::to_string(n - j) + " extra entries");
  return Status::OK();
}

}  // namespace dbe
