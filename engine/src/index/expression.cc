/*
 * Compiles an index expression into a typed tree of Nodes and evaluates that tree against raw
 * record bytes. Parser reads the text by recursive descent, one method per precedence level. It
 * checks operand types and computes each node's result width as it builds, so Eval can take types
 * for granted and never reports errors. Compile bounds the text length, runs the parser, and notes
 * when the whole expression is one field or UPPER of one character field. Evaluate walks the tree
 * once per record, reading fields at their offsets and using the record number passed in.
 */
#include "index/expression.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/mdx_format.h"

namespace dbe::expr {

enum class Op {
  kField, kText, kNumber, kLogical,
  kNeg, kAdd, kSub, kMul, kDiv,
  kEq, kExactEq, kNe, kLt, kGt, kLe, kGe, kContains,
  kAnd, kOr, kNot,
  kUpper, kLower, kRtrim, kLtrim, kAlltrim, kStr, kDtos, kDtoc, kSubstr, kLeft, kRight,
  kIif, kVal, kRecno, kDeleted,
};

struct Node {
  Op op = Op::kNumber;
  Type type = Type::kNumber;
  // Width the parser gives the result: the length bound for character results, 12 for numbers, 8
  // for dates and 1 for logicals.
  uint32_t width = 0;
  std::vector<std::unique_ptr<Node>> args;
  // Copy of the field's layout, so evaluation needs no RecordLayout.
  FieldInfo field;     // kField
  Value literal;       // literals
  int ints[2] = {0, 0};  // STR length/decimals
};

namespace {

// Numbers that become day counts, positions or widths are rounded half away from zero into
// [-kIntLimit, kIntLimit]; beyond that a text or a date has nothing left to count, and a larger
// value would overflow the integer arithmetic that follows.
constexpr int64_t kIntLimit = 1000000000;
// NaN becomes 0. Otherwise llround rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3,
// while 1e12 clamps to 1000000000.
int64_t RoundClamped(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -static_cast<double>(kIntLimit)) return -kIntLimit;
  if (v >= static_cast<double>(kIntLimit)) return kIntLimit;
  return std::llround(v);
}

// Only spaces are trimmed, not tabs or NULs.
std::string RightTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::string LeftTrim(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Leading blanks are skipped, then strtod reads the longest number prefix: "12abc" gives 12, and
// blank or "abc" gives 0. strtod also accepts exponents such as "1e3".
double ParseNumber(std::string_view t) {
  std::string s(t);
  const char* p = s.c_str();
  while (*p == ' ') ++p;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p) return 0;
  return v;
}

// Rounds the decimal text of v to d decimals, halves away from zero.
std::string FormatFixed(double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  // %.15e writes 16 significant digits: one digit, the point, 15 digits, then 'e' and the signed
  // exponent starting at buf[18], which atoi reads. The sign of v is handled at the end.
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(v));
  // buf: d.ddddddddddddddde[+-]xx
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 15);
  int exp10 = std::atoi(buf + 18);
  // value = 0.digits * 10^(exp10 + 1)
  int point = exp10 + 1;  // digits before the decimal point
  // keep counts the digits up to the last decimal kept. A negative keep means the value lies below
  // a tenth of the last kept place, so it rounds to zero.
  int keep = point + decimals;
  std::string kept;
  if (keep < 0) {
    kept = "";
  } else {
    kept = digits.substr(0, std::min<size_t>(keep, digits.size()));
    while (static_cast<int>(kept.size()) < keep) kept += '0';
    // Rounds on the first dropped digit of the 16-digit text, not on the binary value: 2.345
    // prints as 2.345000000000000 and rounds to "2.35" with 2 decimals. With keep 0, as for 0.6
    // with no decimals, kept is empty and the carry alone produces "1".
    if (keep < static_cast<int>(digits.size()) && digits[keep] >= '5') {
      int i = static_cast<int>(kept.size()) - 1;
      for (; i >= 0; --i) {
        if (kept[i] == '9') {
          kept[i] = '0';
        } else {
          ++kept[i];
          break;
        }
      }
      // Every digit was 9, or none were kept. The carry adds a leading 1 and moves the point one
      // place right, so 9.96 with 1 decimal becomes "10.0".
      if (i < 0) {
        kept.insert(kept.begin(), '1');
        ++point;
      }
    }
  }
  // Integer part is kept[0 .. point), fraction the rest.
  std::string intpart, frac;
  // A value below 1 gets the integer part "0", and -point zeros lead its fraction: 0.05 with 2
  // decimals has point -1 and kept "5", so frac is "05".
  if (point <= 0) {
    intpart = "0";
    frac = std::string(-point, '0') + kept;
  } else {
    intpart = kept.substr(0, std::min<size_t>(point, kept.size()));
    frac = kept.size() > static_cast<size_t>(point) ? kept.substr(point) : "";
  }
  while (intpart.size() > 1 && intpart[0] == '0') intpart.erase(0, 1);
  if (intpart.empty()) intpart = "0";
  frac.resize(decimals, '0');
  bool zero = true;
  for (char c : intpart + frac) zero = zero && c == '0';
  // No sign when every printed digit is zero, so -0.001 with 2 decimals prints "0.00".
  std::string out = (v < 0 && !zero) ? "-" : "";
  out += intpart;
  if (decimals > 0) out += "." + frac;
  return out;
}

std::string Str(double v, int length, int decimals) {
  std::string s = FormatFixed(v, decimals);
  // A result too long for length fills the width with asterisks: Str(-12.5, 4, 1) needs "-12.5", 5
  // characters, and returns "****". Shorter results are right-aligned with blanks.
  if (static_cast<int>(s.size()) > length) return std::string(length, '*');
  return std::string(length - s.size(), ' ') + s;
}

std::string Dtos(int64_t jdn) {
  // Day number 0 is the blank date, shown as 8 blanks; y % 10000 keeps the year at four digits.
  if (jdn == 0) return std::string(8, ' ');
  int y, m, d;
  mdx::JulianToDate(jdn, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
  return buf;
}

std::string Dtoc(int64_t jdn) {
  // Blank date as "  /  /  "; otherwise month/day/year with the year's last two digits.
  if (jdn == 0) return "  /  /  ";
  int y, m, d;
  mdx::JulianToDate(jdn, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, y % 100);
  return buf;
}

// Compares texts byte-wise as unsigned, the shorter padded with blanks.
int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so bytes 0x80 and up sort after ASCII. "AB" and "AB  " compare equal because
    // missing bytes count as blanks.
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Declared ahead because EvalNumber and Eval call each other.
void Eval(const Node& n, const uint8_t* rec, uint32_t recno, Value* out);

double EvalNumber(const Node& n, const uint8_t* rec, uint32_t recno) {
  Value v;
  Eval(n, rec, recno, &v);
  return v.number;
}

int Compare(const Value& a, const Value& b) {
  // Both sides have a.type, because the parser refuses comparisons of different types. Logical
  // false sorts before true.
  switch (a.type) {
    case Type::kCharacter: return CompareText(a.text, b.text);
    case Type::kNumber: return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    case Type::kDate: return a.jdn < b.jdn ? -1 : (a.jdn > b.jdn ? 1 : 0);
    case Type::kLogical: return a.logical == b.logical ? 0 : (a.logical ? 1 : -1);
  }
  return 0;
}

void Eval(const Node& n, const uint8_t* rec, uint32_t recno, Value* out) {
  // The node's type is set first; each case then fills the member that type reads.
  out->type = n.type;
  switch (n.op) {
    case Op::kField: {
      // Reads the field straight from its offset; the parser checked that it lies within the
      // record.
      std::string_view raw(reinterpret_cast<const char*>(rec + n.field.offset), n.field.length);
      switch (n.type) {
        // Character fields keep their trailing blanks.
        case Type::kCharacter: out->text.assign(raw); break;
        // A blank numeric field reads as 0.
        case Type::kNumber: out->number = ParseNumber(raw); break;
        case Type::kDate: {
          int64_t j = 0;
          // A blank or unreadable date becomes day 0, the blank date.
          out->jdn = mdx::ParseDate(raw, &j) ? j : 0;
          break;
        }
        case Type::kLogical: {
          char c = raw.empty() ? ' ' : raw[0];
          // Only T, t, Y and y are true; F, '?' and blank are all false.
          out->logical = c == 'T' || c == 't' || c == 'Y' || c == 'y';
          break;
        }
      }
      return;
    }
    case Op::kText:
    case Op::kNumber:
    // Literals are copied whole, type included.
    case Op::kLogical: *out = n.literal; return;
    case Op::kNeg: out->number = -EvalNumber(*n.args[0], rec, recno); return;
    case Op::kAdd:
    case Op::kSub: {
      Value a, b;
      Eval(*n.args[0], rec, recno, &a);
      Eval(*n.args[1], rec, recno, &b);
      if (n.type == Type::kCharacter) {
        if (n.op == Op::kAdd) {
          out->text = a.text + b.text;
        } else {
          std::string t = RightTrim(a.text);
          // Text minus text moves the left side's trailing blanks to the end: "AB  " - "CD" gives
          // "ABCD  ", the same length as "AB  " + "CD".
          out->text = t + b.text + std::string(a.text.size() - t.size(), ' ');
        }
      } else if (n.type == Type::kNumber) {
        // Date minus date is the difference in days as a number; the parser allows it only for -.
        if (a.type == Type::kDate) {  // date - date
          out->number = static_cast<double>(a.jdn - b.jdn);
        } else {
          out->number = n.op == Op::kAdd ? a.number + b.number : a.number - b.number;
        }
      } else {  // date +/- number
        // Either side may be the date, since number + date is allowed. The day count rounds half
        // away from zero.
        const Value& d = a.type == Type::kDate ? a : b;
        const Value& k = a.type == Type::kDate ? b : a;
        const int64_t delta = RoundClamped(k.number);
        // A blank date stays blank whatever is added, and a result before day 0 becomes 0, the
        // blank date.
        out->jdn = d.jdn == 0 ? 0 : (n.op == Op::kAdd ? d.jdn + delta : d.jdn - delta);
        if (out->jdn < 0) out->jdn = 0;
      }
      return;
    }
    case Op::kMul:
    case Op::kDiv: {
      double a = EvalNumber(*n.args[0], rec, recno), b = EvalNumber(*n.args[1], rec, recno);
      // Division by zero yields 0 rather than an infinity or NaN.
      out->number = n.op == Op::kMul ? a * b : (b == 0 ? 0 : a / b);
      return;
    }
    case Op::kEq:
    case Op::kExactEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe:
    case Op::kContains: {
      Value a, b;
      Eval(*n.args[0], rec, recno, &a);
      Eval(*n.args[1], rec, recno, &b);
      bool r = false;
      if (n.op == Op::kContains) {
        // a $ b is true when a occurs in b, so an empty a is contained in everything.
        r = b.text.find(a.text) != std::string::npos;
      } else if (a.type == Type::kCharacter && (n.op == Op::kEq || n.op == Op::kNe)) {
        // EXACT off: the left side begins with the right side.
        bool eq = a.text.size() >= b.text.size() && a.text.compare(0, b.text.size(), b.text) == 0;
        // Under the prefix rule, "ABCD" = "AB" is true, "AB" = "ABCD" is false, and anything = ""
        // is true. The right side's trailing blanks must match.
        r = n.op == Op::kEq ? eq : !eq;
      } else if (a.type == Type::kCharacter && n.op == Op::kExactEq) {
        // == ignores trailing blanks on both sides but, unlike =, needs the rest to be equal: "AB
        // " == "AB" is true and "ABC" == "AB" is false.
        r = RightTrim(a.text) == RightTrim(b.text);
      } else {
        // Ordering of text pads the shorter side with blanks. Numbers, dates and logical equality
        // use Compare too.
        int c = Compare(a, b);
        switch (n.op) {
          case Op::kEq:
          case Op::kExactEq: r = c == 0; break;
          case Op::kNe: r = c != 0; break;
          case Op::kLt: r = c < 0; break;
          case Op::kGt: r = c > 0; break;
          case Op::kLe: r = c <= 0; break;
          default: r = c >= 0; break;
        }
      }
      out->logical = r;
      return;
    }
    case Op::kAnd:
    case Op::kOr: {
      Value a;
      Eval(*n.args[0], rec, recno, &a);
      // Short-circuit: the right side is not evaluated once the left decides, false for .AND. and
      // true for .OR.
      if (n.op == Op::kAnd ? !a.logical : a.logical) {
        out->logical = a.logical;
        return;
      }
      Eval(*n.args[1], rec, recno, &a);
      out->logical = a.logical;
      return;
    }
    case Op::kNot: {
      Value a;
      Eval(*n.args[0], rec, recno, &a);
      out->logical = !a.logical;
      return;
    }
    case Op::kUpper:
    case Op::kLower: {
      // Evaluated straight into out, then changed in place; only ASCII letters change case.
      Eval(*n.args[0], rec, recno, out);
      for (char& c : out->text) {
        if (n.op == Op::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (n.op == Op::kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      // The argument's Eval rewrote out->type, so it is set back.
      out->type = Type::kCharacter;
      return;
    }
    case Op::kRtrim:
    case Op::kLtrim:
    case Op::kAlltrim: {
      Value a;
      Eval(*n.args[0], rec, recno, &a);
      if (n.op == Op::kRtrim) out->text = RightTrim(a.text);
      if (n.op == Op::kLtrim) out->text = LeftTrim(a.text);
      if (n.op == Op::kAlltrim) out->text = LeftTrim(RightTrim(a.text));
      return;
    }
    case Op::kStr:
      // Length and decimals come from the compile-time constants in ints.
      out->text = Str(EvalNumber(*n.args[0], rec, recno), n.ints[0], n.ints[1]);
      return;
    case Op::kDtos:
    case Op::kDtoc: {
      Value a;
      Eval(*n.args[0], rec, recno, &a);
      out->text = n.op == Op::kDtos ? Dtos(a.jdn) : Dtoc(a.jdn);
      return;
    }
    case Op::kSubstr:
    case Op::kLeft:
    case Op::kRight: {
      Value a;
      Eval(*n.args[0], rec, recno, &a);
      const std::string& s = a.text;
      long long len = static_cast<long long>(s.size());
      long long start = 0, count = 0;
      if (n.op == Op::kSubstr) {
        // SUBSTR's start is 1-based; without a count, the rest of the text is taken.
        start = RoundClamped(EvalNumber(*n.args[1], rec, recno)) - 1;
        count = n.args.size() > 2 ? RoundClamped(EvalNumber(*n.args[2], rec, recno))
                                  : len - start;
      } else {
        count = RoundClamped(EvalNumber(*n.args[1], rec, recno));
        // RIGHT starts count characters from the end, so a count above the length gives a negative
        // start.
        start = n.op == Op::kLeft ? 0 : len - count;
      }
      if (start < 0) {
        // For RIGHT the excess is taken off the count: RIGHT("abc", 5) has start -2 and count 3,
        // and returns "abc". SUBSTR keeps its negative start and yields empty text, so SUBSTR with
        // a start of 0 or less gives "".
        if (n.op == Op::kRight) count += start;
        start = n.op == Op::kRight ? 0 : start;
      }
      // A start past the end, or a count of 0 or less, gives empty text. A count running past the
      // end is cut to what remains.
      if (start < 0 || start >= len || count <= 0) {
        out->text.clear();
      } else {
        out->text = s.substr(static_cast<size_t>(start),
                             static_cast<size_t>(std::min(count, len - start)));
      }
      return;
    }
    case Op::kIif: {
      Value c;
      Eval(*n.args[0], rec, recno, &c);
      // Only the chosen branch is evaluated.
      Eval(*n.args[c.logical ? 1 : 2], rec, recno, out);
      return;
    }
    case Op::kVal: {
      Value a;
      Eval(*n.args[0], rec, recno, &a);
      out->number = ParseNumber(a.text);
      return;
    }
    case Op::kRecno: out->number = recno; return;
    // The record's first byte is the deletion flag, '*' for a record marked deleted.
    case Op::kDeleted: out->logical = rec[0] == '*'; return;
  }
}

// ---------------------------------------------------------------------------------------------
// Parser: recursive descent over the text, one function per grammar rule.

class Parser {
 public:
  // Holds views of the text and the layout, so both must outlive the parser.
  Parser(std::string_view text, const RecordLayout& layout) : s_(text), layout_(layout) {}

  // expression := or_expr END
  Status Parse(std::unique_ptr<Node>* out) {
    std::unique_ptr<Node> n;
    DBE_RETURN_IF_ERROR(OrExpr(&n));
    SkipBlanks();
    // The whole text must be consumed. Trailing blanks are allowed; anything else is an error at
    // its first character.
    if (pos_ != s_.size()) return Error("unexpected text");
    *out = std::move(n);
    return Status::OK();
  }
  size_t error_position() const { return error_pos_; }

 private:
  Status Error(std::string_view what) { return ErrorAt(pos_, what); }
  Status ErrorAt(size_t at, std::string_view what) {
    error_pos_ = at;
    return Status::InvalidArgument("position " + std::to_string(at) + ": " + std::string(what));
  }

  void SkipBlanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  static char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  // Consumes a dotted word such as ".AND." (any case).
  bool Dotted(std::string_view word) {
    // word must be given in upper case, since only the input is upper-cased. On no match, pos_ has
    // moved past blanks only.
    SkipBlanks();
    if (s_.size() - pos_ < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (Up(s_[pos_ + i]) != word[i]) return false;
    }
    pos_ += word.size();
    return true;
  }
  bool Take(std::string_view tok) {
    SkipBlanks();
    // Exact and case-sensitive. substr clamps at the end of the text, so a token longer than the
    // rest never matches.
    if (s_.substr(pos_, tok.size()) != tok) return false;
    pos_ += tok.size();
    return true;
  }

  static std::unique_ptr<Node> Make(Op op, Type type, uint32_t width) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->type = type;
    n->width = width;
    return n;
  }

  // or_expr := and_expr { ".OR." and_expr }
  Status OrExpr(std::unique_ptr<Node>* out) {
    DBE_RETURN_IF_ERROR(AndExpr(out));
    for (;;) {
      // Errors point at or before the operator. Types are checked here, so Eval reads .logical
      // without checks.
      size_t at = pos_;
      if (!Dotted(".OR.")) return Status::OK();
      std::unique_ptr<Node> rhs;
      DBE_RETURN_IF_ERROR(AndExpr(&rhs));
      if ((*out)->type != Type::kLogical || rhs->type != Type::kLogical) {
        return ErrorAt(at, ".OR. needs logical operands");
      }
      auto n = Make(Op::kOr, Type::kLogical, 1);
      n->args.push_back(std::move(*out));
      n->args.push_back(std::move(rhs));
      *out = std::move(n);
    }
  }

  // and_expr := not_expr { ".AND." not_expr }
  Status AndExpr(std::unique_ptr<Node>* out) {
    DBE_RETURN_IF_ERROR(NotExpr(out));
    for (;;) {
      size_t at = pos_;
      if (!Dotted(".AND.")) return Status::OK();
      std::unique_ptr<Node> rhs;
      DBE_RETURN_IF_ERROR(NotExpr(&rhs));
      if ((*out)->type != Type::kLogical || rhs->type != Type::kLogical) {
        return ErrorAt(at, ".AND. needs logical operands");
      }
      auto n = Make(Op::kAnd, Type::kLogical, 1);
      n->args.push_back(std::move(*out));
      n->args.push_back(std::move(rhs));
      *out = std::move(n);
    }
  }

  // not_expr := ( ".NOT." | "!" ) not_expr | comparison
  Status NotExpr(std::unique_ptr<Node>* out) {
    SkipBlanks();
    size_t at = pos_;
    // A '!' followed by '=' is the != comparison, not a negation. Recursion lets ".NOT. .NOT. x"
    // nest.
    bool bang = pos_ < s_.size() && s_[pos_] == '!' && !(pos_ + 1 < s_.size() && s_[pos_ + 1] == '=');
    if (Dotted(".NOT.") || (bang && Take("!"))) {
      std::unique_ptr<Node> a;
      DBE_RETURN_IF_ERROR(NotExpr(&a));
      if (a->type != Type::kLogical) return ErrorAt(at, ".NOT. needs a logical operand");
      auto n = Make(Op::kNot, Type::kLogical, 1);
      n->args.push_back(std::move(a));
      *out = std::move(n);
      return Status::OK();
    }
    return Comparison(out);
  }

  // comparison := additive [ ( "=" | "==" | "<>" | "#" | "!=" | "<=" | ">=" | "<" | ">" | "$" )
  //                          additive ]
  Status Comparison(std::unique_ptr<Node>* out) {
    DBE_RETURN_IF_ERROR(Additive(out));
    SkipBlanks();
    size_t at = pos_;
    Op op;
    // Longer tokens are tried before their prefixes: "==" before "=", and "<>" and "<=" before
    // "<". Only one comparison is read, so "a = b = c" fails at the second "=" with "unexpected
    // text".
    if (Take("==")) op = Op::kExactEq;
    else if (Take("<>") || Take("#") || Take("!=")) op = Op::kNe;
    else if (Take("<=")) op = Op::kLe;
    else if (Take(">=")) op = Op::kGe;
    else if (Take("=")) op = Op::kEq;
    else if (Take("<")) op = Op::kLt;
    else if (Take(">")) op = Op::kGt;
    else if (Take("$")) op = Op::kContains;
    else return Status::OK();
    std::unique_ptr<Node> rhs;
    DBE_RETURN_IF_ERROR(Additive(&rhs));
    Type a = (*out)->type, b = rhs->type;
    // Both sides must share one type, which lets Eval's Compare switch on the left type alone.
    if (a != b) return ErrorAt(at, "comparison of different types");
    if (op == Op::kContains && a != Type::kCharacter) return ErrorAt(at, "$ needs text");
    // Logicals allow only =, ==, <>, # and !=.
    if (a == Type::kLogical && op != Op::kEq && op != Op::kNe && op != Op::kExactEq) {
      return ErrorAt(at, "logical values compare only for equality");
    }
    auto n = Make(op, Type::kLogical, 1);
    n->args.push_back(std::move(*out));
    n->args.push_back(std::move(rhs));
    *out = std::move(n);
    return Status::OK();
  }

  // additive := term { ( "+" | "-" ) term }
  Status Additive(std::unique_ptr<Node>* out) {
    DBE_RETURN_IF_ERROR(Term(out));
    for (;;) {
      SkipBlanks();
      size_t at = pos_;
      Op op;
      // A '-' followed by '>' is an arrow, never a minus. The loop stops there and leaves the text
      // for the caller to reject.
      if (pos_ < s_.size() && s_[pos_] == '+') op = Op::kAdd;
      else if (pos_ < s_.size() && s_[pos_] == '-' &&
               !(pos_ + 1 < s_.size() && s_[pos_ + 1] == '>')) op = Op::kSub;
      else return Status::OK();
      ++pos_;
      std::unique_ptr<Node> rhs;
      DBE_RETURN_IF_ERROR(Term(&rhs));
      Type a = (*out)->type, b = rhs->type;
      Type result;
      uint32_t width;
      // Text joined by + or - has the sum of both widths, refused above 254. Dates take 8 and
      // numbers 12. Number minus date is refused, and date minus date gives days.
      if (a == Type::kCharacter && b == Type::kCharacter) {
        result = Type::kCharacter;
        width = (*out)->width + rhs->width;
      } else if (a == Type::kNumber && b == Type::kNumber) {
        result = Type::kNumber;
        width = 12;
      } else if (a == Type::kDate && b == Type::kNumber) {
        result = Type::kDate;
        width = 8;
      } else if (a == Type::kNumber && b == Type::kDate && op == Op::kAdd) {
        result = Type::kDate;
        width = 8;
      } else if (a == Type::kDate && b == Type::kDate && op == Op::kSub) {
        result = Type::kNumber;
        width = 12;
      } else {
        return ErrorAt(at, "operands of + or - do not fit together");
      }
      if (result == Type::kCharacter && width > 254) return ErrorAt(at, "text too long");
      auto n = Make(op, result, width);
      n->args.push_back(std::move(*out));
      n->args.push_back(std::move(rhs));
      *out = std::move(n);
    }
  }

  // term := unary { ( "*" | "/" ) unary }
  Status Term(std::unique_ptr<Node>* out) {
    DBE_RETURN_IF_ERROR(Unary(out));
    for (;;) {
      SkipBlanks();
      size_t at = pos_;
      Op op;
      if (Take("*")) op = Op::kMul;
      else if (Take("/")) op = Op::kDiv;
      else return Status::OK();
      std::unique_ptr<Node> rhs;
      DBE_RETURN_IF_ERROR(Unary(&rhs));
      if ((*out)->type != Type::kNumber || rhs->type != Type::kNumber) {
        return ErrorAt(at, "* and / need numbers");
      }
      auto n = Make(op, Type::kNumber, 12);
      n->args.push_back(std::move(*out));
      n->args.push_back(std::move(rhs));
      *out = std::move(n);
    }
  }

  // unary := ( "-" | "+" ) unary | primary
  Status Unary(std::unique_ptr<Node>* out) {
    SkipBlanks();
    size_t at = pos_;
    if (Take("-")) {
      std::unique_ptr<Node> a;
      DBE_RETURN_IF_ERROR(Unary(&a));
      if (a->type != Type::kNumber) return ErrorAt(at, "unary - needs a number");
      // A minus before a numeric literal folds into it, so "-1" stays a constant that ConstantInt
      // accepts.
      if (a->op == Op::kNumber) {
        a->literal.number = -a->literal.number;
        *out = std::move(a);
        return Status::OK();
      }
      auto n = Make(Op::kNeg, Type::kNumber, 12);
      n->args.push_back(std::move(a));
      *out = std::move(n);
      return Status::OK();
    }
    // Unary + adds no node; it only checks the type.
    if (Take("+")) {
      DBE_RETURN_IF_ERROR(Unary(out));
      if ((*out)->type != Type::kNumber) return ErrorAt(at, "unary + needs a number");
      return Status::OK();
    }
    return Primary(out);
  }

  // primary := number | string | ".T." | ".F." | "(" or_expr ")" | name "(" [ args ] ")"
  //          | [ alias "->" ] field
  Status Primary(std::unique_ptr<Node>* out) {
    SkipBlanks();
    size_t at = pos_;
    if (pos_ >= s_.size()) return Error("expression ends early");
    char c = s_[pos_];
    // A leading digit, or a point followed by a digit as in ".5", starts a number.
    if ((c >= '0' && c <= '9') || (c == '.' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' &&
                                   s_[pos_ + 1] <= '9')) {
      size_t start = pos_;
      while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.')) ++pos_;
      auto n = Make(Op::kNumber, Type::kNumber, 12);
      n->literal.type = Type::kNumber;
      n->literal.number = ParseNumber(s_.substr(start, pos_ - start));
      *out = std::move(n);
      return Status::OK();
    }
    if (c == '\'' || c == '"' || c == '[') {
      // No kind of quote has escapes: the text runs to the first matching close, which must exist,
      // and a [...] string ends at the first ']'. The literal's width is its length.
      char close = c == '[' ? ']' : c;
      size_t end = s_.find(close, pos_ + 1);
      if (end == std::string_view::npos) return Error("text without its closing quote");
      auto n = Make(Op::kText, Type::kCharacter, static_cast<uint32_t>(end - pos_ - 1));
      n->literal.type = Type::kCharacter;
      n->literal.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
      *out = std::move(n);
      return Status::OK();
    }
    if (c == '.') {
      bool value;
      // .T. and .Y. are true and .F. and .N. false. Any other dotted word here, such as ".AND." at
      // the start of an operand, is "unknown operator".
      if (Dotted(".T.") || Dotted(".Y.")) value = true;
      else if (Dotted(".F.") || Dotted(".N.")) value = false;
      else return Error("unknown operator");
      auto n = Make(Op::kLogical, Type::kLogical, 1);
      n->literal.type = Type::kLogical;
      n->literal.logical = value;
      *out = std::move(n);
      return Status::OK();
    }
    if (c == '(') {
      ++pos_;
      DBE_RETURN_IF_ERROR(OrExpr(out));
      if (!Take(")")) return Error("')' expected");
      return Status::OK();
    }
    if (!IsNameStart(c)) return Error("unexpected character");
    std::string name = Name();
    SkipBlanks();
    // A name followed by '(', with blanks allowed between, is a function call, never a field.
    if (pos_ < s_.size() && s_[pos_] == '(') {
      ++pos_;
      return Function(name, at, out);
    }
    if (Take("->")) {  // an alias names this table: the field follows
      SkipBlanks();
      at = pos_;
      if (pos_ >= s_.size() || !IsNameStart(s_[pos_])) return Error("field name expected");
      // The alias is not checked: whatever name stands before the arrow is dropped.
      name = Name();
    }
    int f = layout_.FindField(name);
    if (f < 0) return ErrorAt(at, "unknown field " + name);
    const FieldInfo& fi = layout_.fields[f];
    Type t;
    uint32_t width;
    switch (fi.type) {
      case 'C': t = Type::kCharacter; width = fi.length; break;
      case 'N':
      case 'F': t = Type::kNumber; width = 12; break;
      case 'D': t = Type::kDate; width = 8; break;
      case 'L': t = Type::kLogical; width = 1; break;
      // Memo and any other field types cannot appear in an expression.
      default: return ErrorAt(at, "field " + name + " cannot be used in an expression");
    }
    // Keeps every read Eval makes at field.offset inside a record of record_length bytes.
    if (fi.offset + fi.length > layout_.record_length) return ErrorAt(at, "field outside record");
    auto n = Make(Op::kField, t, width);
    n->field = fi;
    // When the root is a field node, the whole expression is that one field, so this value is that
    // field's index; Compile relies on that.
    field_index_ = f;
    ++fields_used_;
    *out = std::move(n);
    return Status::OK();
  }

  static bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  std::string Name() {
    size_t start = pos_;
    while (pos_ < s_.size() && (IsNameStart(s_[pos_]) || (s_[pos_] >= '0' && s_[pos_] <= '9'))) {
      ++pos_;
    }
    std::string n(s_.substr(start, pos_ - start));
    // Names are upper-cased, so function names match in any case.
    for (char& ch : n) ch = Up(ch);
    return n;
  }

  // Only a numeric literal, including a folded negative one, counts as a constant; "2+1" does not.
  // The value is rounded and clamped by RoundClamped.
  static bool ConstantInt(const Node& n, int* v) {
    if (n.op != Op::kNumber) return false;
    *v = static_cast<int>(RoundClamped(n.literal.number));
    return true;
  }

  // args := or_expr { "," or_expr } ; function := name "(" [ args ] ")"
  Status Function(const std::string& name, size_t at, std::unique_ptr<Node>* out) {
    std::vector<std::unique_ptr<Node>> args;
    // Start of each argument, so type errors point at the argument rather than at the name.
    std::vector<size_t> arg_pos;
    SkipBlanks();
    // "NAME()" takes no arguments; otherwise the arguments are or_exprs separated by commas.
    if (!Take(")")) {
      for (;;) {
        SkipBlanks();
        arg_pos.push_back(pos_);
        std::unique_ptr<Node> a;
        DBE_RETURN_IF_ERROR(OrExpr(&a));
        args.push_back(std::move(a));
        if (Take(")")) break;
        if (!Take(",")) return Error("',' or ')' expected");
      }
    }
    auto want = [&](size_t lo, size_t hi) -> Status {
      if (args.size() < lo || args.size() > hi) return ErrorAt(at, name + ": wrong number of arguments");
      return Status::OK();
    };
    auto type_of = [&](size_t i, Type t, const char* what) -> Status {
      if (args[i]->type != t) return ErrorAt(arg_pos[i], name + " needs " + what);
      return Status::OK();
    };
    std::unique_ptr<Node> n;
    if (name == "UPPER" || name == "LOWER" || name == "TRIM" || name == "RTRIM" ||
        name == "LTRIM" || name == "ALLTRIM") {
      DBE_RETURN_IF_ERROR(want(1, 1));
      DBE_RETURN_IF_ERROR(type_of(0, Type::kCharacter, "text"));
      Op op = name == "UPPER" ? Op::kUpper
              : name == "LOWER" ? Op::kLower
              : name == "LTRIM" ? Op::kLtrim
              : name == "ALLTRIM" ? Op::kAlltrim
                                  : Op::kRtrim;
      // Trimmed text may be shorter at run time, but the argument's width stays the bound. TRIM is
      // RTRIM.
      n = Make(op, Type::kCharacter, args[0]->width);
    } else if (name == "STR") {
      DBE_RETURN_IF_ERROR(want(1, 3));
      DBE_RETURN_IF_ERROR(type_of(0, Type::kNumber, "a number"));
      // Defaults are length 10 and no decimals. Given values must be literals, with length 1 to
      // 254 and decimals 0 to 18.
      int length = 10, decimals = 0;
      if (args.size() > 1 && !ConstantInt(*args[1], &length)) {
        return ErrorAt(arg_pos[1], "STR length must be a number");
      }
      if (args.size() > 2 && !ConstantInt(*args[2], &decimals)) {
        return ErrorAt(arg_pos[2], "STR decimals must be a number");
      }
      if (length < 1 || length > 254) return ErrorAt(arg_pos[1], "STR length out of range");
      if (decimals < 0 || decimals > 18) return ErrorAt(arg_pos[2], "STR decimals out of range");
      n = Make(Op::kStr, Type::kCharacter, static_cast<uint32_t>(length));
      n->ints[0] = length;
      n->ints[1] = decimals;
    } else if (name == "DTOS" || name == "DTOC") {
      DBE_RETURN_IF_ERROR(want(1, 1));
      DBE_RETURN_IF_ERROR(type_of(0, Type::kDate, "a date"));
      n = Make(name == "DTOS" ? Op::kDtos : Op::kDtoc, Type::kCharacter, 8);
    } else if (name == "SUBSTR") {
      DBE_RETURN_IF_ERROR(want(2, 3));
      DBE_RETURN_IF_ERROR(type_of(0, Type::kCharacter, "text"));
      DBE_RETURN_IF_ERROR(type_of(1, Type::kNumber, "a number"));
      if (args.size() > 2) DBE_RETURN_IF_ERROR(type_of(2, Type::kNumber, "a number"));
      uint32_t w = args[0]->width;
      int start = 0, count = 0;
      // A constant start narrows the width to the part after it: SUBSTR(NAME, 3, 4) on a
      // 10-character field gives 10 - 3 + 1 = 8, then min(8, 4) = 4. A constant start outside 1 to
      // w is refused here; a computed start keeps the full width.
      if (ConstantInt(*args[1], &start)) {
        if (start < 1 || static_cast<uint32_t>(start) > w) {
          return ErrorAt(arg_pos[1], "SUBSTR start outside the text");
        }
        w = w - static_cast<uint32_t>(start) + 1;
      }
      if (args.size() > 2 && ConstantInt(*args[2], &count)) {
        if (count < 1) return ErrorAt(arg_pos[2], "SUBSTR length out of range");
        w = std::min<uint32_t>(w, static_cast<uint32_t>(count));
      }
      n = Make(Op::kSubstr, Type::kCharacter, w);
    } else if (name == "LEFT" || name == "RIGHT") {
      DBE_RETURN_IF_ERROR(want(2, 2));
      DBE_RETURN_IF_ERROR(type_of(0, Type::kCharacter, "text"));
      DBE_RETURN_IF_ERROR(type_of(1, Type::kNumber, "a number"));
      uint32_t w = args[0]->width;
      int count = 0;
      // A constant count narrows the width to min(width, count); a count below 1 is refused.
      if (ConstantInt(*args[1], &count)) {
        if (count < 1) return ErrorAt(arg_pos[1], "length out of range");
        w = std::min<uint32_t>(w, static_cast<uint32_t>(count));
      }
      n = Make(name == "LEFT" ? Op::kLeft : Op::kRight, Type::kCharacter, w);
    } else if (name == "IIF") {
      DBE_RETURN_IF_ERROR(want(3, 3));
      DBE_RETURN_IF_ERROR(type_of(0, Type::kLogical, "a logical condition"));
      if (args[1]->type != args[2]->type) return ErrorAt(arg_pos[2], "IIF branches differ in type");
      // Both branches share a type, and the node takes the wider of their widths.
      n = Make(Op::kIif, args[1]->type, std::max(args[1]->width, args[2]->width));
    } else if (name == "VAL") {
      DBE_RETURN_IF_ERROR(want(1, 1));
      DBE_RETURN_IF_ERROR(type_of(0, Type::kCharacter, "text"));
      n = Make(Op::kVal, Type::kNumber, 12);
    } else if (name == "RECNO") {
      DBE_RETURN_IF_ERROR(want(0, 0));
      n = Make(Op::kRecno, Type::kNumber, 12);
    } else if (name == "DELETED") {
      DBE_RETURN_IF_ERROR(want(0, 0));
      n = Make(Op::kDeleted, Type::kLogical, 1);
    } else {
      return ErrorAt(at, "unknown function " + name);
    }
    n->args = std::move(args);
    ++fields_used_;  // a function is never a plain field
    *out = std::move(n);
    return Status::OK();
  }

 public:
  int field_index_ = -1;
  int fields_used_ = 0;

 private:
  std::string_view s_;
  const RecordLayout& layout_;
  size_t pos_ = 0;
  size_t error_pos_ = 0;
};

}  // namespace

Expression::~Expression() = default;

// error_position may be null. On failure it receives the position where the error was found.
Status Expression::Compile(std::string_view text, const RecordLayout& layout,
                           std::unique_ptr<Expression>* out, size_t* error_position) {
  // The format stores at most 220 characters; a longer text is no expression of an index, and
  // the limit also bounds how deeply the parser and the evaluation recurse.
  if (text.size() > mdx::kMaxExpressionLength) {
    if (error_position) *error_position = mdx::kMaxExpressionLength;
    return Status::InvalidArgument("position " + std::to_string(mdx::kMaxExpressionLength) +
                                   ": expression longer than 220 characters");
  }
  Parser p(text, layout);
  std::unique_ptr<Node> root;
  Status s = p.Parse(&root);
  if (!s.ok()) {
    if (error_position) *error_position = p.error_position();
    return s;
  }
  std::unique_ptr<Expression> e(new Expression());
  e->text_ = std::string(text);
  // single_field_ is set only when the whole expression is one field.
  if (root->op == Op::kField) e->single_field_ = p.field_index_;
  // upper_field_ marks UPPER over a single character field and keeps that field's offset and
  // length.
  if (root->op == Op::kUpper && root->type == Type::kCharacter && root->args.size() == 1 &&
      root->args[0]->op == Op::kField && root->args[0]->type == Type::kCharacter) {
    e->upper_field_ = true;
    e->upper_offset_ = root->args[0]->field.offset;
    e->upper_length_ = root->args[0]->field.length;
  }
  e->root_ = std::move(root);
  *out = std::move(e);
  return Status::OK();
}

Type Expression::type() const { return root_->type; }
uint32_t Expression::width() const { return root_->width; }

void Expression::Evaluate(const uint8_t* record, uint32_t recno, Value* out) const {
  // Each call walks the whole tree for this record and changes nothing in the Expression.
  Eval(*root_, record, recno, out);
}

}  // namespace dbe::expr
