// Expression: a dBASE key or FOR expression, compiled once against a record layout and then
// evaluated for each record.
//
// The language is the part of dBASE's expressions that index keys use: field names, literals
// ('text', "text", [text], numbers, .T., .F.), + - * / on numbers, + and - on text (- moves the
// trailing blanks of the left side to the end) and on dates with numbers, comparisons
// (= <> # != == < > <= >= $), .AND. .OR. .NOT., and the functions UPPER, LOWER, TRIM, RTRIM,
// LTRIM, ALLTRIM, STR, DTOS, DTOC, SUBSTR, LEFT, RIGHT, IIF, VAL, RECNO, DELETED. Character
// results have a fixed width known at compile time (the key length); TRIM and friends may give
// fewer characters, which a key pads with blanks. Text '=' compares as dBASE does with EXACT off
// (the left side begins with the right side). A compiled Expression is immutable: Evaluate may
// run on several threads at once.
#ifndef ENGINE_SRC_INDEX_EXPRESSION_H_
#define ENGINE_SRC_INDEX_EXPRESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "record_layout.h"
#include "status.h"

namespace dbe::expr {

enum class Type { kCharacter, kNumber, kDate, kLogical };

struct Value {
  Type type = Type::kLogical;
  std::string text;      // kCharacter
  double number = 0;     // kNumber
  int64_t jdn = 0;       // kDate: Julian day number, 0 = blank date
  bool logical = false;  // kLogical
};

struct Node;

class Expression {
 public:
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Compiles text for records of layout. On a syntax or type error returns InvalidArgument whose
  // message starts "position P:" (P counted from 0 in text) and sets *error_position to P; an
  // unknown field is such an error too.
  static Status Compile(std::string_view text, const RecordLayout& layout,
                        std::unique_ptr<Expression>* out, size_t* error_position = nullptr);

  Type type() const;
  // Width of a character result (its key length); 12 for numbers, 8 for dates, 1 for logicals.
  uint32_t width() const;
  // The field index when the whole expression is one field name, else -1.
  int single_field() const { return single_field_; }
  // True when the whole expression is UPPER of one character field; *offset and *length then
  // place that field in the record (the value is those bytes with a-z made upper case).
  bool upper_field(uint32_t* offset, uint32_t* length) const {
    *offset = upper_offset_;
    *length = upper_length_;
    return upper_field_;
  }
  const std::string& text() const { return text_; }

  // REQUIRES: record holds layout.record_length bytes.
  void Evaluate(const uint8_t* record, uint32_t recno, Value* out) const;

 private:
  Expression() = default;
  std::unique_ptr<Node> root_;
  std::string text_;
  int single_field_ = -1;
  bool upper_field_ = false;
  uint32_t upper_offset_ = 0;
  uint32_t upper_length_ = 0;
};

}  // namespace dbe::expr

#endif  // ENGINE_SRC_INDEX_EXPRESSION_H_
