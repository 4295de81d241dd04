/*
 * Checks UTF-8 decoding and encoding with sequences at the edges of what is well formed.
 * Ill-formed bytes and unencodable runes both come out as U+FFFD. The encoding test also decodes
 * its expected bytes again, which ties the two directions together.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vq {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::size_t length;  // of the well-formed sequence at the front, or 0
  std::uint32_t rune;  // as decoded
};

TEST(Utf8, DecodesWellFormedAndRefusesIllFormedSequences) {
  const Case cases[] = {
      {"ascii", "a", 1, 'a'},
      {"two bytes", "\xC3\xA9x", 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"largest rune", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"overlong two bytes", "\xC0\xAF", 0, 0xFFFD},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 0xFFFD},
      {"surrogate", "\xED\xA0\x80", 0, 0xFFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0xFFFD},
      {"lone continuation", "\x80", 0, 0xFFFD},
      {"truncated", "\xE2\x82", 0, 0xFFFD},
      {"continuation missing", "\xC3(", 0, 0xFFFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8SequenceLength(c.text), c.length);
    const Utf8Rune r = DecodeUtf8(c.text);
    EXPECT_EQ(r.rune, c.rune);
    // A refused sequence has length 0 but width 1, so a loop that advances by width gets past the
    // bad byte instead of standing still.
    EXPECT_EQ(r.width, c.length == 0 ? 1 : c.length);
  }
  EXPECT_EQ(Utf8SequenceLength(""), 0u);
}

TEST(Utf8, EncodesRunesAndReplacesTheUnencodable) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {'a', "a"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [rune, want] : cases) {
    std::string out = "<";
    AppendUtf8(out, rune);
    EXPECT_EQ(out, "<" + want) << rune;
    // Surrogates and values past 0x10FFFF cannot round-trip: 0xD800 is written as EF BF BD, which
    // decodes to 0xFFFD.
    if (rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF)) {
      EXPECT_EQ(DecodeUtf8(want).rune, rune);
    }
  }
}

}  // namespace
}  // namespace vq
