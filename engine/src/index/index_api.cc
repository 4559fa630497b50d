/*
 * Builds new production index files, rewrites the table name stored in one, and checks or lists
 * the tags of an open index. CreateProductionIndex validates each TagSpec through PrepareTag,
 * which compiles the key and FOR expressions against the layout. It then lays out a zeroed image
 * holding the file header, the tag table, and one header block plus one empty root node per tag.
 * It writes that image and reopens it as an MdxIndex to rebuild from the records. The verify and
 * listing functions reach MdxIndex through a dynamic cast, so any other TableIndex is rejected or
 * yields no names.
 */
#include "index/index_api.h"

#include <cstring>
#include <set>

#include "coding.h"
#include "index/expression.h"
#include "index/mdx_format.h"
#include "index/mdx_index.h"

namespace dbe {

namespace {

// Upper-cases ASCII letters only, by subtracting 32. Digits, punctuation and non-ASCII bytes pass
// through unchanged.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

// The tag's fixed header fields, after checking the description.
Status PrepareTag(const TagSpec& spec, const RecordLayout& layout, mdx::TagSlot* slot,
                  mdx::TagHeader* h) {
  // The name is upper-cased before every check, so the length limit, the character set and the
  // duplicate check in CreateProductionIndex all see the stored form: "id" and "ID" collide.
  std::string name = Upper(spec.name);
  if (name.empty() || name.size() > mdx::kMaxTagNameLength) {
    return Status::InvalidArgument("tag name must have 1 to 10 characters: " + spec.name);
  }
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return Status::InvalidArgument("tag name with a character other than A-Z, 0-9, _: " + name);
    }
  }
  if (spec.key_expression.size() > mdx::kMaxExpressionLength ||
      spec.for_expression.size() > mdx::kMaxExpressionLength) {
    return Status::InvalidArgument("tag " + name + ": expression longer than 220 characters");
  }
  // Compiling the key against the layout rejects expressions the layout cannot satisfy and yields
  // the result type and width that fix the key type and length below.
  std::unique_ptr<expr::Expression> key;
  Status s = expr::Expression::Compile(spec.key_expression, layout, &key);
  if (!s.ok()) return Status::InvalidArgument("tag " + name + ": key " + s.message());
  char type;
  uint32_t length;
  // Numeric and date keys have fixed lengths of 12 and 8 bytes. Only character keys take the
  // expression's width, so only they can fail the 1 to 100 length check.
  switch (key->type()) {
    case expr::Type::kCharacter: type = 'C'; length = key->width(); break;
    case expr::Type::kNumber: type = 'N'; length = mdx::kNumericKeyLength; break;
    case expr::Type::kDate: type = 'D'; length = mdx::kDateKeyLength; break;
    default: return Status::InvalidArgument("tag " + name + ": a key cannot be logical");
  }
  if (length == 0 || length > mdx::kMaxKeyLength) {
    return Status::InvalidArgument("tag " + name + ": key length must be 1 to 100");
  }
  // The FOR expression is compiled only to check it and its logical type; the compiled form is
  // dropped and only its text goes into the header.
  if (!spec.for_expression.empty()) {
    std::unique_ptr<expr::Expression> cond;
    s = expr::Expression::Compile(spec.for_expression, layout, &cond);
    if (!s.ok()) return Status::InvalidArgument("tag " + name + ": FOR " + s.message());
    if (cond->type() != expr::Type::kLogical) {
      return Status::InvalidArgument("tag " + name + ": FOR expression is not logical");
    }
  }
  // A key that is a single field gets key format kFlagData in the slot, any other expression gets
  // 0.
  bool single = key->single_field() >= 0;
  slot->name = name;
  slot->key_type = type;
  slot->key_format = single ? mdx::kFlagData : 0;
  // The flags always carry kFlagData; descending and unique add their bits, and unique is also
  // written to the separate unique byte.
  h->flags = static_cast<uint8_t>(mdx::kFlagData | (spec.descending ? mdx::kFlagDescending : 0) |
                                  (spec.unique ? mdx::kFlagUnique : 0));
  h->key_type = type;
  h->language = 0x1B;
  h->key_length = static_cast<uint16_t>(length);
  // The item is 4 bytes of record or child page plus the key rounded up to 4: a 10-character key
  // gives 16 bytes, and a 1024-byte block then holds (1024 - 12) / 16 = 63 keys.
  h->item_length = mdx::ItemLength(length);
  h->max_keys = mdx::MaxKeys(mdx::kDefaultBlockPages * mdx::kPageSize, h->item_length);
  h->secondary_type = type == 'D' ? 1 : 0;
  h->unique_flag = spec.unique ? 1 : 0;
  h->expression = spec.key_expression;
  h->has_for = !spec.for_expression.empty();
  h->for_expression = spec.for_expression;
  h->single_field = single;
  return Status::OK();
}

// Null for any TableIndex that is not an MdxIndex; callers turn that into InvalidArgument or an
// empty list.
MdxIndex* AsMdx(TableIndex* index) { return dynamic_cast<MdxIndex*>(index); }

}  // namespace

Status CreateProductionIndex(FileSystem* fs, const std::string& path, const RecordLayout& layout,
                             std::string_view table_name, const std::vector<TagSpec>& tags,
                             RecordSource* records, uint8_t language) {
  // Checked before any tag is prepared, so the slot and header vectors never exceed the tag
  // table's 47 usable slots.
  if (tags.size() > mdx::kMaxTags) return Status::InvalidArgument("more than 47 tags");
  std::vector<mdx::TagSlot> slots(tags.size());
  std::vector<mdx::TagHeader> headers(tags.size());
  std::set<std::string> names;
  for (size_t i = 0; i < tags.size(); ++i) {
    DBE_RETURN_IF_ERROR(PrepareTag(tags[i], layout, &slots[i], &headers[i]));
    // Compared after PrepareTag upper-cased the names.
    if (!names.insert(slots[i].name).second) {
      return Status::InvalidArgument("tag name used twice: " + slots[i].name);
    }
  }
  // A skeleton with every tag empty (the layout after a zap); the rebuild then lays it out.
  const uint32_t pages =
      mdx::kHeaderPages + 2 * mdx::kDefaultBlockPages * static_cast<uint32_t>(tags.size());
  // Zero-filled, so each root node starts with an entry count of 0 and every byte no encoder
  // writes stays zero. Three tags give 4 + 2 * 2 * 3 = 16 pages, 8192 bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(pages) * mdx::kPageSize, 0);
  mdx::FileHeader fh;
  fh.created = fh.updated = mdx::Ymd::Today();
  fh.table_name = Upper(table_name).substr(0, mdx::kHdrTableNameLength);
  fh.tag_count = static_cast<uint16_t>(tags.size());
  fh.language = language;
  fh.pages = pages;
  fh.Encode(bytes.data());
  for (size_t i = 0; i < tags.size(); ++i) {
    // Tag i takes four pages from 4 + 4i: its header block at hp and hp+1, then its empty root
    // node at hp+2 and hp+3, which is also its first leaf and last allocated node.
    uint32_t hp = mdx::kHeaderPages + 2 * mdx::kDefaultBlockPages * static_cast<uint32_t>(i);
    slots[i].header_page = hp;
    slots[i].Encode(bytes.data() + mdx::kTagTableOffset + i * mdx::kSlotLength);
    headers[i].root = hp + mdx::kDefaultBlockPages;
    headers[i].size = mdx::kDefaultBlockPages;
    headers[i].first_node = headers[i].last_node = headers[i].root;
    headers[i].date = fh.created;
    headers[i].Encode(bytes.data() + static_cast<size_t>(hp) * mdx::kPageSize);
  }
  // The inner braces close the written file before MdxIndex reopens the same path.
  Status s = [&]() -> Status {
    {
      std::unique_ptr<File> file;
      DBE_RETURN_IF_ERROR(fs->Open(path, OpenMode::kCreate, &file));
      DBE_RETURN_IF_ERROR(file->Write(0, bytes.data(), bytes.size()));
    }
    std::unique_ptr<MdxIndex> index;
    DBE_RETURN_IF_ERROR(MdxIndex::OpenIndex(fs, path, layout, true, &index));
    // The rebuild fills the empty roots from records; Sync and Close run before success is
    // reported, and their errors count as failures too.
    DBE_RETURN_IF_ERROR(index->Rebuild(records));
    DBE_RETURN_IF_ERROR(index->Sync());
    return index->Close();
  }();
  // Any failure from opening onward, including a partial write or a failed rebuild, removes the
  // path; the status of Remove is not checked and the first error is returned.
  if (!s.ok()) fs->Remove(path);
  return s;
}

Status SetIndexTableName(FileSystem* fs, const std::string& path, std::string_view table_name) {
  std::unique_ptr<File> file;
  DBE_RETURN_IF_ERROR(fs->Open(path, OpenMode::kReadWrite, &file));
  uint8_t header[mdx::kHeaderBytes];
  DBE_RETURN_IF_ERROR(ReadExact(file.get(), 0, sizeof header, header));
  mdx::FileHeader fh;
  // Decoding the existing header first refuses a file that is not a valid index before any byte is
  // written.
  DBE_RETURN_IF_ERROR(mdx::FileHeader::Decode(header, &fh));
  uint8_t name[mdx::kHdrTableNameLength] = {};
  std::string upper = Upper(table_name);
  // The name is upper-cased, cut to 16 bytes and zero-padded, and only those 16 bytes at offset 4
  // are rewritten; every other header field keeps its value.
  std::memcpy(name, upper.data(), std::min<size_t>(upper.size(), sizeof name));
  DBE_RETURN_IF_ERROR(file->Write(mdx::kHdrTableName, name, sizeof name));
  return file->Sync();
}

Status VerifyTag(TableIndex* index, IndexTag* tag, RecordSource* records) {
  MdxIndex* mdx = AsMdx(index);
  if (mdx == nullptr || tag == nullptr) return Status::InvalidArgument("not a production index");
  return mdx->Verify(tag, records);
}

Status VerifyIndex(TableIndex* index, RecordSource* records) {
  MdxIndex* mdx = AsMdx(index);
  if (mdx == nullptr) return Status::InvalidArgument("not a production index");
  // Stops at the first tag that fails and returns its status; later tags are not checked.
  for (const auto& t : mdx->tags()) DBE_RETURN_IF_ERROR(mdx->Verify(t.get(), records));
  return Status::OK();
}

std::vector<std::string> IndexTagNames(TableIndex* index) {
  std::vector<std::string> names;
  MdxIndex* mdx = AsMdx(index);
  if (mdx == nullptr) return names;
  for (const auto& t : mdx->tags()) names.push_back(t->name);
  return names;
}

}  // namespace dbe
