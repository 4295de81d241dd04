/*
 * Exercises error chains, the value-or-error holder and the fatal check macro through what a
 * caller can observe. One shared constant is the root cause in the chain tests, so a match by Is
 * shows that identity survived the wrapping, while Message is compared as whole text to pin the
 * order and separators. The death tests run their statement in a child process, which lets the
 * test go on after an abort.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "util/check.h"
#include "util/result.h"

namespace vq {
namespace {

const Error errFixed = Error::New("fixed failure");

TEST(ErrorTest, EmptyMeansNoError) {
  Error err;
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(err.Message(), "");
  EXPECT_TRUE(Error::Wrap("context", err).ok()) << "wrapping nothing stays nothing";
}

TEST(ErrorTest, WrapRendersContextColonBlankCause) {
  Error inner = Error::Wrap("middle", errFixed);
  Error outer = Error::Wrap("outer", inner);
  EXPECT_EQ(outer.Message(), "outer: middle: fixed failure");
  EXPECT_TRUE(outer.Is(errFixed));
  // An intermediate link matches too, not just the root at the end of the chain.
  EXPECT_TRUE(outer.Is(inner));
  // Cause takes off one layer: "outer: " goes and the rest of the text stays.
  EXPECT_EQ(outer.Cause().Message(), "middle: fixed failure");
}

TEST(ErrorTest, IdentityNotText) {
  Error lookalike = Error::New("fixed failure");
  EXPECT_FALSE(lookalike.Is(errFixed));
  EXPECT_TRUE(Error(errFixed).Is(errFixed)) << "copies keep the identity";
  // WrapText uses its text as the whole message and appends no cause, which the odd " :" makes
  // visible; the second argument still supplies the identity.
  Error custom = Error::WrapText("unable to parse kube version :fixed failure", errFixed);
  EXPECT_TRUE(custom.Is(errFixed));
  EXPECT_EQ(custom.Message(), "unable to parse kube version :fixed failure");
}

TEST(ErrorTest, JoinAnswersForBothSidesAndKeepsWrapping) {
  const Error kind = Error::New("failed to write config");
  Error inner = Error::Wrap("open /etc/x", errFixed);
  // The first argument leads the text and the second becomes the cause, so Cause below returns the
  // inner chain without the kind.
  Error joined = Error::Join(kind, inner);
  EXPECT_EQ(joined.Message(), "failed to write config: open /etc/x: fixed failure");
  EXPECT_TRUE(joined.Is(kind));
  EXPECT_TRUE(joined.Is(inner));
  EXPECT_TRUE(joined.Is(errFixed)) << "the inner chain stays reachable";
  EXPECT_FALSE(joined.Is(Error::New("failed to write config")));
  EXPECT_EQ(joined.Cause().Message(), "open /etc/x: fixed failure");

  // Wrapping a joined error again keeps both identities reachable.
  Error outer = Error::Wrap("step failed", joined);
  EXPECT_EQ(outer.Message(), "step failed: failed to write config: open /etc/x: fixed failure");
  EXPECT_TRUE(outer.Is(kind));
  EXPECT_TRUE(outer.Is(errFixed));

  // An empty side drops out of a join without leaving a stray ": " behind, and two empty sides
  // give no error.
  EXPECT_TRUE(Error::Join(kind, Error()).Is(kind));
  EXPECT_EQ(Error::Join(kind, Error()).Message(), "failed to write config");
  EXPECT_EQ(Error::Join(Error(), inner).Message(), "open /etc/x: fixed failure");
  EXPECT_TRUE(Error::Join(Error(), Error()).ok());
}

// A detail rides along unseen in the text and is found again through Wrap, Join
// and WrapText; the nearest one of its type wins.
TEST(ErrorTest, DetailIsFoundThroughAnyWrapping) {
  struct Place {
    std::string path;
  };
  Error inner = Error::WithDetail(errFixed, Place{"/a"});
  EXPECT_EQ(inner.Message(), "fixed failure");
  EXPECT_TRUE(inner.Is(errFixed));
  const Error wrapped[] = {
      Error::Wrap("context", inner),
      Error::Join(Error::New("kind"), inner),
      Error::WrapText("custom text", inner),
  };
  for (const Error& err : wrapped) {
    SCOPED_TRACE(err.Message());
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(err.Detail<Place>(), nullptr);
    EXPECT_EQ(err.Detail<Place>()->path, "/a");
    EXPECT_EQ(err.Detail<int>(), nullptr) << "another type finds nothing";
  }
  // The search goes from the outside in: "/b", then "outer", then "/a", then the root, so it stops
  // at "/b".
  Error nearer = Error::WithDetail(Error::Wrap("outer", inner), Place{"/b"});
  EXPECT_EQ(nearer.Detail<Place>()->path, "/b");
  // Attaching a detail made a new error and left the shared constant as it was.
  EXPECT_EQ(errFixed.Detail<Place>(), nullptr);
  EXPECT_EQ(Error::Join(inner, errFixed).Detail<Place>(), nullptr)
      << "the outer side of a join is no cause";
  EXPECT_TRUE(Error::WithDetail(Error(), Place{"/c"}).ok());
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = errFixed;
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(errFixed));
}

using ::testing::KilledBySignal;

TEST(CheckDeathTest, FailedCheckPrintsWhereAndWhatThenAborts) {
  // The pattern is a regular expression, hence the escaped dots, plus signs and parentheses; the
  // line number is matched loosely so that edits above do not break the test.
  EXPECT_EXIT(VQ_CHECK(1 + 1 == 3), KilledBySignal(SIGABRT),
              "error_test\\.cc:[0-9]+: check failed: 1 \\+ 1 == 3\n");
  const std::string path = "/etc/x";
  EXPECT_EXIT(VQ_CHECK(path.empty(), "unexpected path " + path), KilledBySignal(SIGABRT),
              "error_test\\.cc:[0-9]+: check failed: path\\.empty\\(\\): unexpected path /etc/x\n");
}

TEST(CheckTest, PassingCheckDoesNotBuildItsMessage) {
  int built = 0;
  auto what = [&built] {
    ++built;
    return std::string("never shown");
  };
  // The message argument must be evaluated on failure alone, which a plain function could not do,
  // as its arguments are evaluated before the call.
  VQ_CHECK(2 > 1, what());
  EXPECT_EQ(built, 0);
}

// Reading the value of a failed result, or making a failed result without an
// error, is a bug in the caller: it must stop the process, not read garbage.
TEST(ResultDeathTest, MisuseAborts) {
  const Result<std::string> bad = errFixed;
  // Not const, so that std::move yields a plain rvalue rather than a const one.
  Result<std::string> bad_mutable = errFixed;
  const struct {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  } cases[] = {
      {"operator*", [&] { (void)*bad; }, "value of a failed Result: fixed failure"},
      {"value()", [&] { (void)bad.value(); }, "value of a failed Result: fixed failure"},
      {"operator->", [&] { (void)bad->size(); }, "value of a failed Result: fixed failure"},
      {"moved value()", [&] { (void)std::move(bad_mutable).value(); },
       "value of a failed Result: fixed failure"},
      {"empty error", [] { (void)Result<int>(Error()); }, "a failed Result needs an error"},
  };
  for (const auto& c : cases) {
    // The message is searched for within the child's stderr, so the cases can leave out what is
    // printed before it.
    EXPECT_EXIT(c.misuse(), KilledBySignal(SIGABRT), c.message) << c.name;
  }
}

}  // namespace
}  // namespace vq
