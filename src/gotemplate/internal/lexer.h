// Tokenizer for template text: literal text between actions, and the
// tokens inside {{ }} actions, with the trim markers "{{- " and " -}}"
// applied to the neighbouring text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gotemplate {

enum class TokenType : uint8_t {
  kError,  // text holds the message
  kBool,
  kChar,  // a printable ASCII character not otherwise handled (such as ",")
  kCharConstant,
  kComment,
  kComplex,  // 1+2i; an imaginary constant alone (2i) is a kNumber
  kAssign,   // =
  kDeclare,  // :=
  kEOF,
  kField,  // .Name
  kIdentifier,
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,
  kString,
  kText,
  kVariable,  // $ or $name
  // Keywords.
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Token {
  TokenType type = TokenType::kEOF;
  int pos = 0;
  int line = 1;
  // Into the template text; for kError the message, held by the lexer.
  std::string_view text;
};

// Go's quoting of a token for error messages ("EOF", "<if>", "\".X\"", ...).
std::string DescribeToken(const Token& token);

class Lexer {
 public:
  // break and continue are keywords unless functions of those names exist.
  Lexer(std::string_view input, bool break_ok, bool continue_ok)
      : input_(input), break_ok_(break_ok), continue_ok_(continue_ok) {}

  // The next token; after kEOF or kError it keeps returning kEOF.
  Token Next();

 private:
  Token LexText();
  Token LexLeftDelim();
  Token LexComment();
  Token LexRightDelim();
  Token LexInsideAction();
  Token LexSpace();
  Token LexFieldOrVariable(TokenType type);
  Token LexIdentifier();
  Token LexNumber();
  // A string or character constant: up to the closing `quote` on the same
  // line, skipping backslash escapes.
  Token LexQuoted(char quote, TokenType type, const char* unterminated);
  Token LexRawQuote();
  bool ScanNumber();
  bool AtTerminator() const;
  bool AtRightDelim(bool* trim) const;

  Token Emit(TokenType type);
  Token Error(std::string message);
  void Advance(size_t n);  // moves pos_ on, counting lines
  void SkipAlphaNumerics();
  int Peek() const { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_]) : -1; }

  std::string_view input_;
  bool break_ok_;
  bool continue_ok_;
  size_t pos_ = 0;
  size_t start_ = 0;
  int line_ = 1;
  int start_line_ = 1;
  bool inside_action_ = false;
  bool done_ = false;
  int paren_depth_ = 0;
  // A ')' without its '(' has been emitted; the error follows it.
  bool stray_right_paren_ = false;
  // Set when a closing " -}}" asks to drop the whitespace that follows.
  bool trim_next_text_ = false;
  // The pending right delimiter state once an action has been lexed.
  bool pending_left_delim_ = false;
  std::string error_;
};

}  // namespace gotemplate
