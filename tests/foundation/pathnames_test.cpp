/*
 * Checks MatchesMask and PathSteps against tables of expected results. Each mask row gives a name,
 * a mask and the expected answer under both case modes. Each steps row gives a path and the
 * expected steps under each of the three policies for "..", where nullopt means the path is
 * refused. A last test shows that only "/" separates steps unless other separator characters are
 * passed.
 */
#include "foundation/pathnames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.h"

namespace pv {
namespace {

// One row of the mask table. Both columns check the same name and mask, so a row shows whether
// case folding changes the outcome. For example, "x.PELMAR" against "*.pelmar" fails only when
// matching is case sensitive.
struct MaskCase {
  const char* name;
  const char* mask;
  bool sensitive;    // the result with TMaskCase::Sensitive
  bool insensitive;  // the result with TMaskCase::Insensitive
};

// "*" takes any run of characters, including none and "/". "?" takes exactly one. The whole name
// must be used up, so "x.pelmar.bak" fails. In "abcbc", "*" has to reach past the first "b" for
// the final "c" to fit.
TEST(MatchesMask, TableOfMasks) {
  const MaskCase cases[] = {
      {"a.txt", "*.*", true, true},
      {"README", "*.*", true, true},  // "*.*" fits a name without a dot
      {"", "*.*", true, true},
      {"", "*", true, true},
      {"", "?", false, false},
      {"", "", true, true},
      {"a", "", false, false},
      {"a", "?", true, true},
      {"ab", "?", false, false},
      {"x.pelmar", "*.pelmar", true, true},
      {"x.PELMAR", "*.pelmar", false, true},
      {"x.pelmar.bak", "*.pelmar", false, false},
      {".pelmar", "*.pelmar", true, true},
      {"abc", "a*b*c", true, true},
      {"aXXbYYc", "a*b*c", true, true},
      {"abcbc", "a*b*c", true, true},  // the first "b" is not the one that fits
      {"abcb", "a*b*c", false, false},
      {"acb", "a*b*c", false, false},
      {"a.b", "*.?", true, true},
      {"a.bc", "*.?", false, false},
      {"a*b", "a*", true, true},  // a "*" in the name is no reason to stop matching
      {"a*b", "a*b", true, true},
      {"a?b", "a?b", true, true},
      {"dir/x.txt", "dir/*.txt", true, true},
      {"dir/sub/x.txt", "dir/*.txt", true, true},  // "*" spans folders
      {"x", "**", true, true},
      {"\x8A" "ek", "\x9A" "ek", false, true},  // Š against š: code page 1250 letters fold too
  };
  for (const MaskCase& c : cases) {
    // The name and mask are streamed so that a failing row can be found, since the loop reports
    // every row.
    EXPECT_EQ(MatchesMask(c.name, c.mask, TMaskCase::Sensitive), c.sensitive) << c.name << " ~ " << c.mask;
    EXPECT_EQ(MatchesMask(c.name, c.mask, TMaskCase::Insensitive), c.insensitive) << c.name << " ~ " << c.mask;
  }
}

// In each column, nullopt means PathSteps gives no result under that policy. V{} means the path is
// accepted but has no steps, as for "" or "/".
struct StepsCase {
  const char* path;
  std::optional<std::vector<std::string_view>> clamp;
  std::optional<std::vector<std::string_view>> aboveRoot;
  std::optional<std::vector<std::string_view>> refuse;
};

// Clamp drops a ".." at the root, so "/../../x" gives {"x"}. RefuseAboveRoot refuses only a climb
// above the start: "a/.." passes, "a/../../b" does not. Refuse refuses any "..". Empty and "."
// steps vanish, while names such as "..a" are ordinary steps.
TEST(PathSteps, TableOfPoliciesForParentSteps) {
  using V = std::vector<std::string_view>;
  const auto none = std::nullopt;
  const StepsCase cases[] = {
      {"", V{}, V{}, V{}},
      {"/", V{}, V{}, V{}},
      {"a/b", V{"a", "b"}, V{"a", "b"}, V{"a", "b"}},
      {"/a//b/", V{"a", "b"}, V{"a", "b"}, V{"a", "b"}},
      {"./a/./b/.", V{"a", "b"}, V{"a", "b"}, V{"a", "b"}},
      {"..", V{}, none, none},
      {"/..", V{}, none, none},
      {"a/..", V{}, V{}, none},
      {"a/../b", V{"b"}, V{"b"}, none},
      {"a/../../b", V{"b"}, none, none},
      {"/../../x", V{"x"}, none, none},
      {"a/b/../../c/..", V{}, V{}, none},
      {"a/b/..", V{"a"}, V{"a"}, none},
      {"..a/b../...", V{"..a", "b..", "..."}, V{"..a", "b..", "..."}, V{"..a", "b..", "..."}},
  };
  for (const StepsCase& c : cases) {
    EXPECT_EQ(PathSteps(c.path, TParentSteps::Clamp), c.clamp) << c.path;
    EXPECT_EQ(PathSteps(c.path, TParentSteps::RefuseAboveRoot), c.aboveRoot) << c.path;
    EXPECT_EQ(PathSteps(c.path, TParentSteps::Refuse), c.refuse) << c.path;
  }
}

// The third argument lists the separator characters. By default only "/" splits, so a backslash
// stays inside a step.
TEST(PathSteps, SplitsAtEverySeparatorGiven) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(PathSteps("a\\b/c", TParentSteps::Refuse, "/\\"), (V{"a", "b", "c"}));
  EXPECT_EQ(PathSteps("a\\b/c", TParentSteps::Refuse), (V{"a\\b", "c"}));
  // With both separators the steps are a, .., ..; the second ".." climbs above the start, so the
  // path is refused. Without them it is one ordinary step.
  EXPECT_EQ(PathSteps("a\\..\\..\\b", TParentSteps::RefuseAboveRoot, "/\\"), std::nullopt);
  EXPECT_EQ(PathSteps("a\\..\\..\\b", TParentSteps::RefuseAboveRoot), (V{"a\\..\\..\\b"}));
}

}  // namespace
}  // namespace pv
