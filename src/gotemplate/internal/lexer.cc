/*
 * Splits template source into tokens, one for each call of Next. Literal text and actions have
 * separate rules, and member flags carry the mode from one call to the next: whether an action is
 * open, whether a left delimiter is due, and whether the next text loses its leading blanks. The
 * range from start_ to pos_ is the token being read, and Emit closes it and starts the next one.
 * Line numbers stay right because whatever may hold a newline is passed with Advance. After an
 * error or the end of input, Next keeps returning kEOF.
 */
#include "gotemplate/internal/lexer.h"

#include <algorithm>
#include <cstring>

#include "gotemplate/internal/strconv.h"

namespace gotemplate {

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters, digits and '_'; bytes of multi-byte characters count as letters.
bool IsAlphaNumeric(int c) {
  // Callers pass bytes as unsigned values, since a negative char would fail the test for 0x80 and
  // above. The negative value Peek gives at the end of input matches nothing here.
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c >= 0x80;
}

// The blank after the dash is required: "{{- 3}}" trims, while "{{-3}}" holds the number -3.
bool HasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]); }

bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

// Go's %#U for a byte of input: U+0041 'A'.
std::string DescribeChar(int c) {
  char buf[32];
  if (c >= 0x20 && c < 0x7f) {
    std::snprintf(buf, sizeof buf, "U+%04X '%c'", c, c);
  } else {
    std::snprintf(buf, sizeof buf, "U+%04X", c);
  }
  return buf;
}

struct Keyword {
  std::string_view word;
  TokenType type;
};

constexpr Keyword kKeywords[] = {
    {"block", TokenType::kBlock},
    {"break", TokenType::kBreak},
    {"continue", TokenType::kContinue},
    {"define", TokenType::kDefine},
    {"else", TokenType::kElse},
    {"end", TokenType::kEnd},
    {"if", TokenType::kIf},
    {"nil", TokenType::kNil},
    {"range", TokenType::kRange},
    {"template", TokenType::kTemplate},
    {"with", TokenType::kWith},
};

}  // namespace

std::string DescribeToken(const Token& token) {
  switch (token.type) {
    case TokenType::kEOF:
      return "EOF";
    case TokenType::kError:
      return std::string(token.text);
    default:
      break;
  }
  std::string out;
  // Relies on the order of the TokenType values: kBlock and those after it are printed as words,
  // such as <end>.
  if (token.type >= TokenType::kBlock) {
    out += '<';
    out += token.text;
    out += '>';
    return out;
  }
  // Go quotes at most ten characters.
  std::string_view text = token.text;
  size_t runes = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes are counted and
    // the cut never splits a character. It falls at the start of the eleventh, so a text of
    // exactly ten stays whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (runes == 10) {
        cut = i;
        break;
      }
      ++runes;
    }
  }
  AppendQuote(out, text.substr(0, cut));
  if (cut < text.size()) {
    out += "...";
  }
  return out;
}

// Moves pos_ forward by at most the rest of the input. The newlines passed over are counted from
// the old pos_, so the count must come before pos_ changes.
void Lexer::Advance(size_t n) {
  size_t end = pos_ + n;
  if (end > input_.size()) {
    end = input_.size();
  }
  line_ += static_cast<int>(std::count(input_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                       input_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  pos_ = end;
}

void Lexer::SkipAlphaNumerics() {
  // Identifier characters hold no newline: no line counting needed.
  while (pos_ < input_.size() && IsAlphaNumeric(static_cast<unsigned char>(input_[pos_]))) {
    ++pos_;
  }
}

// The token takes the position and line where it began, so a raw string over several lines reports
// its first line.
Token Lexer::Emit(TokenType type) {
  Token t;
  t.type = type;
  t.pos = static_cast<int>(start_);
  t.line = start_line_;
  t.text = input_.substr(start_, pos_ - start_);
  start_ = pos_;
  start_line_ = line_;
  return t;
}

Token Lexer::Error(std::string message) {
  Token t;
  t.type = TokenType::kError;
  t.pos = static_cast<int>(start_);
  t.line = start_line_;
  // The token text is set from error_, so the message has to be stored first.
  error_ = std::move(message);
  t.text = error_;
  done_ = true;
  return t;
}

Token Lexer::Next() {
  if (done_) {
    Token t;
    t.type = TokenType::kEOF;
    t.pos = static_cast<int>(pos_);
    t.line = line_;
    return t;
  }
  // The unmatched ')' went out as a token on the previous call; the error follows on this one.
  if (stray_right_paren_) {
    start_ = pos_;
    start_line_ = line_;
    return Error("unexpected right paren U+0029 ')'");
  }
  // LexText has returned the text before a "{{" and left pos_ on that delimiter.
  if (pending_left_delim_) {
    pending_left_delim_ = false;
    return LexLeftDelim();
  }
  if (inside_action_) {
    return LexInsideAction();
  }
  return LexText();
}

Token Lexer::LexText() {
  // Set by a closing delimiter or comment with a trim marker. The blanks are skipped before start_
  // is set, so they belong to no token.
  if (trim_next_text_) {
    trim_next_text_ = false;
    size_t n = 0;
    while (pos_ + n < input_.size() && IsSpace(static_cast<unsigned char>(input_[pos_ + n]))) {
      ++n;
    }
    Advance(n);
  }
  start_ = pos_;
  start_line_ = line_;
  size_t x = input_.find(kLeftDelim, pos_);
  // Remaining text is returned first; the next call then finds pos_ at the end and returns kEOF.
  if (x == std::string_view::npos) {
    if (pos_ < input_.size()) {
      Advance(input_.size() - pos_);
      return Emit(TokenType::kText);
    }
    Token eof = Emit(TokenType::kEOF);
    done_ = true;
    return eof;
  }
  size_t text_end = x;
  // In "a  {{- 1}}" text_end moves back from 3 to 1, leaving "a". Text of blanks alone shrinks to
  // nothing and gives no token.
  if (HasLeftTrimMarker(input_.substr(x + kLeftDelim.size()))) {
    while (text_end > pos_ && IsSpace(static_cast<unsigned char>(input_[text_end - 1]))) {
      --text_end;
    }
  }
  if (text_end > pos_) {
    // Built by hand because Emit would take everything up to pos_, including the trimmed blanks.
    // The line is read before Advance changes it.
    Token t;
    t.type = TokenType::kText;
    t.pos = static_cast<int>(pos_);
    t.line = line_;
    t.text = input_.substr(pos_, text_end - pos_);
    Advance(x - pos_);
    pending_left_delim_ = true;
    return t;
  }
  Advance(x - pos_);
  return LexLeftDelim();
}

Token Lexer::LexLeftDelim() {
  start_ = pos_;
  start_line_ = line_;
  bool trim = HasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()));
  size_t after_marker = trim ? 2 : 0;
  if (input_.substr(pos_ + kLeftDelim.size() + after_marker).starts_with("/*")) {
    Advance(kLeftDelim.size() + after_marker);
    return LexComment();
  }
  Advance(kLeftDelim.size());
  Token t = Emit(TokenType::kLeftDelim);
  // The marker is skipped after the token is made, so the token text is just "{{", and start_ must
  // be set again.
  Advance(after_marker);
  start_ = pos_;
  start_line_ = line_;
  inside_action_ = true;
  paren_depth_ = 0;
  return t;
}

Token Lexer::LexComment() {
  start_ = pos_;
  start_line_ = line_;
  size_t end = input_.find("*/", pos_ + 2);
  if (end == std::string_view::npos) {
    return Error("unclosed comment");
  }
  Advance(end + 2 - pos_);
  bool trim = false;
  if (!AtRightDelim(&trim)) {
    return Error("comment ends before closing delimiter");
  }
  // Comments are dropped: the parse tree does not keep them.
  Advance((trim ? 2 : 0) + kRightDelim.size());
  trim_next_text_ = trim;
  start_ = pos_;
  start_line_ = line_;
  // Next must return a token, so lexing goes straight on with the text after the comment.
  return LexText();
}

// Only looks ahead and leaves pos_ alone. A trimmed delimiter is a blank, a dash and "}}", four
// bytes in all.
bool Lexer::AtRightDelim(bool* trim) const {
  std::string_view rest = input_.substr(pos_);
  if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
    *trim = true;
    return true;
  }
  *trim = false;
  return rest.starts_with(kRightDelim);
}

// Must be called with pos_ at the delimiter or at its trim marker. The marker is passed before
// start_ is set, so the token text is "}}" in both cases.
Token Lexer::LexRightDelim() {
  bool trim = false;
  AtRightDelim(&trim);
  if (trim) {
    Advance(2);
  }
  start_ = pos_;
  start_line_ = line_;
  Advance(kRightDelim.size());
  Token t = Emit(TokenType::kRightDelim);
  trim_next_text_ = trim;
  inside_action_ = false;
  return t;
}

Token Lexer::LexInsideAction() {
  start_ = pos_;
  start_line_ = line_;
  bool trim = false;
  // Tested before blanks and signs, since a trimmed delimiter begins with a blank that would
  // otherwise be lexed as space.
  if (AtRightDelim(&trim)) {
    if (paren_depth_ == 0) {
      return LexRightDelim();
    }
    return Error("unclosed left paren");
  }
  int c = Peek();
  if (c < 0) {
    return Error("unclosed action");
  }
  if (IsSpace(c)) {
    return LexSpace();
  }
  switch (c) {
    case '=':
      Advance(1);
      return Emit(TokenType::kAssign);
    case ':':
      Advance(1);
      if (Peek() != '=') {
        return Error("expected :=");
      }
      Advance(1);
      return Emit(TokenType::kDeclare);
    case '|':
      Advance(1);
      return Emit(TokenType::kPipe);
    case '"':
      return LexQuoted('"', TokenType::kString, "unterminated quoted string");
    case '`':
      return LexRawQuote();
    case '$':
      Advance(1);
      return LexFieldOrVariable(TokenType::kVariable);
    case '\'':
      return LexQuoted('\'', TokenType::kCharConstant, "unterminated character constant");
    case '.':
      // A digit after the dot makes a number, as in ".5"; otherwise the dot begins a field such as
      // ".Name" or stands alone.
      if (pos_ + 1 < input_.size()) {
        char d = input_[pos_ + 1];
        if (d < '0' || d > '9') {
          Advance(1);
          return LexFieldOrVariable(TokenType::kField);
        }
      }
      return LexNumber();
    case '(':
      Advance(1);
      ++paren_depth_;
      return Emit(TokenType::kLeftParen);
    case ')':
      Advance(1);
      // An unmatched one is still a token: the parser may fail on it first.
      stray_right_paren_ = --paren_depth_ < 0;
      return Emit(TokenType::kRightParen);
    default:
      break;
  }
  if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
    return LexNumber();
  }
  if (IsAlphaNumeric(c)) {
    return LexIdentifier();
  }
  // Other printable ASCII, such as a comma, becomes a kChar token for the parser to judge.
  if (c >= 0x20 && c < 0x7f) {
    Advance(1);
    return Emit(TokenType::kChar);
  }
  return Error("unrecognized character in action: " + DescribeChar(c));
}

// Called with a blank at pos_, so n is at least 1 and n - 1 cannot wrap. For "  -}}" n is 2: one
// blank is emitted as space and the other stays with the delimiter.
Token Lexer::LexSpace() {
  size_t n = 0;
  while (pos_ + n < input_.size() && IsSpace(static_cast<unsigned char>(input_[pos_ + n]))) {
    ++n;
  }
  // A trim-marked closing delimiter starts with a space: leave that space to it.
  size_t last = pos_ + n - 1;
  std::string_view from_last = input_.substr(last);
  if (HasRightTrimMarker(from_last) && from_last.substr(2).starts_with(kRightDelim)) {
    if (n == 1) {
      return LexRightDelim();
    }
    Advance(n - 1);
    return Emit(TokenType::kSpace);
  }
  Advance(n);
  return Emit(TokenType::kSpace);
}

// Tells whether a word may end at pos_. The dot is included so that ".a.b" gives two field tokens,
// and a single '}' is not enough: it takes the whole "}}".
bool Lexer::AtTerminator() const {
  int c = Peek();
  if (c < 0 || IsSpace(c)) {
    return true;
  }
  switch (c) {
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      return input_.substr(pos_).starts_with(kRightDelim);
  }
}

// The caller has already consumed the '.' or '$', which stays part of the token text. With no name
// behind it, "$" is still a variable and "." becomes kDot.
Token Lexer::LexFieldOrVariable(TokenType type) {
  if (AtTerminator()) {
    return Emit(type == TokenType::kVariable ? TokenType::kVariable : TokenType::kDot);
  }
  SkipAlphaNumerics();
  if (!AtTerminator()) {
    return Error("bad character " + DescribeChar(Peek()));
  }
  return Emit(type);
}

Token Lexer::LexIdentifier() {
  // The whole word is read before the keyword lookup, so "iffy" is not taken for "if".
  SkipAlphaNumerics();
  if (!AtTerminator()) {
    return Error("bad character " + DescribeChar(Peek()));
  }
  std::string_view word = input_.substr(start_, pos_ - start_);
  for (const Keyword& k : kKeywords) {
    if (k.word == word) {
      // While its flag is off, the word leaves the loop and ends up as a plain identifier, which
      // may name a function.
      if ((k.type == TokenType::kBreak && !break_ok_) ||
          (k.type == TokenType::kContinue && !continue_ok_)) {
        break;
      }
      return Emit(k.type);
    }
  }
  if (word == "true" || word == "false") {
    return Emit(TokenType::kBool);
  }
  return Emit(TokenType::kIdentifier);
}

// Consumes the rough shape of a number and returns false when a letter or digit follows directly.
// It does not check the value: "1__2" passes, and so does a lone "+".
bool Lexer::ScanNumber() {
  auto accept = [this](std::string_view valid) {
    int c = Peek();
    if (c >= 0 && valid.find(static_cast<char>(c)) != std::string_view::npos) {
      Advance(1);
      return true;
    }
    return false;
  };
  auto accept_run = [this](std::string_view valid) {
    int c = Peek();
    while (c >= 0 && valid.find(static_cast<char>(c)) != std::string_view::npos) {
      Advance(1);
      c = Peek();
    }
  };
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  accept_run(digits);
  if (accept(".")) {
    accept_run(digits);
  }
  // The length of the digit set stands for the base: 11 characters are decimal with '_', 23 are
  // hexadecimal with '_'. Changing those sets means changing these tests. In hexadecimal 'e' is a
  // digit, so the exponent there is 'p'.
  if (digits.size() == 11 && accept("eE")) {
    accept("+-");
    accept_run("0123456789_");
  }
  if (digits.size() == 23 && accept("pP")) {
    accept("+-");
    accept_run("0123456789_");
  }
  accept("i");
  if (IsAlphaNumeric(Peek())) {
    // Takes in the offending character so that the error text quotes it, as in "3x".
    Advance(1);
    return false;
  }
  return true;
}

Token Lexer::LexNumber() {
  if (!ScanNumber()) {
    return Error("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
  }
  int c = Peek();
  // The second scan consumes the sign itself and must end in 'i': "1+2" is an error, not two
  // numbers. An imaginary constant alone, such as "2i", stays a kNumber.
  if (c == '+' || c == '-') {
    // A complex constant such as 1+2i.
    if (!ScanNumber() || input_[pos_ - 1] != 'i') {
      return Error("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
    }
    return Emit(TokenType::kComplex);
  }
  return Emit(TokenType::kNumber);
}

// Finds the closing quote but decodes nothing: the token text keeps its quotes and escapes.
Token Lexer::LexQuoted(char quote, TokenType type, const char* unterminated) {
  Advance(1);
  for (;;) {
    int c = Peek();
    if (c == '\\') {
      Advance(1);
      c = Peek();
      // The escaped character is skipped unseen, so \" does not close the string. A backslash
      // before a newline or the end of input falls through to the error below.
      if (c >= 0 && c != '\n') {
        Advance(1);
        continue;
      }
    }
    if (c < 0 || c == '\n') {
      return Error(unterminated);
    }
    Advance(1);
    if (c == quote) {
      break;
    }
  }
  return Emit(type);
}

Token Lexer::LexRawQuote() {
  // A backslash has no meaning here and newlines are allowed, so the next backquote ends the
  // string.
  size_t end = input_.find('`', pos_ + 1);
  if (end == std::string_view::npos) {
    return Error("unterminated raw quoted string");
  }
  Advance(end + 1 - pos_);
  return Emit(TokenType::kRawString);
}

}  // namespace gotemplate
