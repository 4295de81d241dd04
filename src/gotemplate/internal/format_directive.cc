/*
 * Reads one printf directive from left to right: flags, width, precision and verb, with an
 * argument index allowed before each of the last three. ParseDirective builds a short-lived
 * DirectiveParser, whose Parse fills a Directive. ArgNumber and IntFromArg move the caller's
 * ArgCursor, so the order of their calls decides which argument each '*' and the verb receive.
 * Malformed parts do not stop the parsing but are recorded in the Directive for the caller to
 * report.
 */
#include "gotemplate/internal/format_directive.h"

#include "gotemplate/internal/utf8.h"

namespace gotemplate {

namespace {

// Parses a decimal number at format[i]; Go gives up on numbers past 1e6.
bool ParseNum(std::string_view format, size_t& i, int& num) {
  bool isnum = false;
  num = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Testing before the multiplication keeps num at 10000009 or less, so it cannot overflow.
    if (num > 1000000) {
      num = 0;
      return false;
    }
    num = num * 10 + (format[i] - '0');
    isnum = true;
    ++i;
  }
  return isnum;
}

class DirectiveParser {
 public:
  DirectiveParser(std::string_view format, std::span<const Value> args, ArgCursor& cursor)
      : format_(format), args_(args), cursor_(cursor) {}

  Directive Parse(size_t i);

 private:
  // An explicit argument index [n] at format[pos]: whether one was there
  // and named an argument (moving the cursor to it).
  bool ArgNumber(size_t& pos, Directive& d);
  // The integer argument under the cursor for a '*', consuming it.
  bool IntFromArg(int& num);

  std::string_view format_;
  std::span<const Value> args_;
  ArgCursor& cursor_;
};

bool DirectiveParser::ArgNumber(size_t& pos, Directive& d) {
  if (pos >= format_.size() || format_[pos] != '[') {
    return false;
  }
  cursor_.reordered = true;
  const size_t close = format_.find(']', pos + 1);
  // The shortest index, "[1]", has three characters. Without a closing bracket just the '[' is
  // skipped, and parsing goes on behind it.
  if (format_.size() - pos < 3 || close == std::string_view::npos) {
    d.good_arg_num = false;
    pos += 1;
    return false;
  }
  size_t k = pos + 1;
  int index = 0;
  // The digits must fill the brackets, so [2x] is bad.
  const bool ok = ParseNum(format_, k, index) && k == close;
  pos = close + 1;
  if (ok && index >= 1 && static_cast<size_t>(index - 1) < args_.size()) {
    cursor_.next = static_cast<size_t>(index - 1);
    return true;
  }
  d.good_arg_num = false;
  // A well-formed number out of range still counts as an index for Parse's placement checks, but
  // the cursor stays put.
  return ok;
}

bool DirectiveParser::IntFromArg(int& num) {
  bool is_int = false;
  num = 0;
  if (cursor_.next < args_.size()) {
    const Value& a = args_[cursor_.next];
    if (a.kind() == Kind::kInt) {
      num = static_cast<int>(a.int_value());
      // The range is tested on the full value, since the cast above may cut it; a cut number is
      // reset to 0 below.
      is_int = a.int_value() >= -1000000 && a.int_value() <= 1000000;
    } else if (a.kind() == Kind::kUint) {
      num = static_cast<int>(a.uint_value());
      is_int = a.uint_value() <= 1000000;
    }
    // An unusable argument is consumed too, so the verb takes the one after it.
    ++cursor_.next;
    if (!is_int) {
      num = 0;
    }
  }
  return is_int;
}

Directive DirectiveParser::Parse(size_t i) {
  Directive d;
  FormatSpec& spec = d.spec;
  const size_t end = format_.size();
  for (; i < end; ++i) {
    const char c = format_[i];
    if (c == '#') {
      spec.sharp = true;
    } else if (c == '0') {
      // Minus wins over zero in whichever order they appear.
      spec.zero = !spec.minus;
    } else if (c == '+') {
      spec.plus = true;
    } else if (c == '-') {
      spec.minus = true;
      spec.zero = false;
    } else if (c == ' ') {
      spec.space = true;
    } else {
      if (c >= 'a' && c <= 'z' && cursor_.next < args_.size()) {
        // The common case: flags and a verb, nothing else.
        d.verb = static_cast<unsigned char>(c);
        d.has_verb = true;
        d.end = i + 1;
        return d;
      }
      break;
    }
  }

  bool after_index = ArgNumber(i, d);
  if (i < end && format_[i] == '*') {
    ++i;
    spec.wid_present = IntFromArg(spec.wid);
    d.bad_width = !spec.wid_present;
    // A negative '*' width means left alignment: -5 pads on the right to 5 columns.
    if (spec.wid < 0) {
      spec.wid = -spec.wid;
      spec.minus = true;
      spec.zero = false;
    }
    after_index = false;
  } else {
    spec.wid_present = ParseNum(format_, i, spec.wid);
    if (after_index && spec.wid_present) {
      // An index before a literal width: "%[3]2d".
      d.good_arg_num = false;
    }
  }

  if (i + 1 < end && format_[i] == '.') {
    ++i;
    if (after_index) {
      // An index before the point: "%[3].2d".
      d.good_arg_num = false;
    }
    after_index = ArgNumber(i, d);
    if (i < end && format_[i] == '*') {
      ++i;
      spec.prec_present = IntFromArg(spec.prec);
      // Unlike a negative width, a negative '*' precision is dropped and reported as bad.
      if (spec.prec < 0) {
        spec.prec = 0;
        spec.prec_present = false;
      }
      d.bad_prec = !spec.prec_present;
      after_index = false;
    } else {
      spec.prec_present = ParseNum(format_, i, spec.prec);
      if (!spec.prec_present) {
        // "%.d": precision zero.
        spec.prec = 0;
        spec.prec_present = true;
      }
    }
  }

  // Reads an index directly before the verb, as in "%*[1]d". For "%[2]d" the first call has
  // already taken it.
  if (!after_index) {
    ArgNumber(i, d);
  }
  if (i >= end) {
    d.end = end;
    return d;
  }
  const DecodedRune r = DecodeRune(format_.substr(i));
  d.verb = r.rune;
  d.has_verb = true;
  d.end = i + r.width;
  return d;
}

}  // namespace

Directive ParseDirective(std::string_view format, size_t start, std::span<const Value> args,
                         ArgCursor& cursor) {
  return DirectiveParser(format, args, cursor).Parse(start);
}

}  // namespace gotemplate
