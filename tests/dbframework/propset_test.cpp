/*
 * Tests the property set: a map from names to variants, sorted and looked up without regard to
 * case, whose values may be arrays addressed by element. A set can link others, which are searched
 * before its own names and take the writes for names they hold. Sets are built with SetByName and
 * SetElementByName and read back by name, by index or as a whole value. The stream tests save one
 * set and load it into another under each load mode, and the text tests parse one multi-line
 * string with LoadFromText.
 */
#include "dbframework/propset.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/stream.h"

namespace pv {
namespace {

TEST(PropSet, NamesAreSortedAndCaseInsensitive) {
  TPropSet set;
  set.SetByName("beta", 2);
  set.SetByName("Alpha", 1);
  set.SetByName("gamma", 3);
  // Sorted without regard to case: Alpha at 0, beta at 1, gamma at 2, and NameOf keeps the case
  // each name was given with.
  EXPECT_EQ(set.Count(), 3);
  EXPECT_EQ(set.NameOf(0), "Alpha");
  EXPECT_EQ(set.NameOf(2), "gamma");
  EXPECT_EQ(set.IndexOf("ALPHA"), 0);
  EXPECT_EQ(set.GetByName("BETA").AsInteger(), 2);
  EXPECT_EQ(set.IndexOf("delta"), -1);
  // An index of -1, as IndexOf returns for a missing name, reads as empty instead of raising.
  EXPECT_TRUE(set.GetValue(-1).IsEmpty());
}

TEST(PropSet, EmptyValuesAndModifiedMark) {
  TPropSet set;
  // Setting a new name to empty adds no entry and leaves Modified unset.
  set.SetByName("nothing", TVariant());
  EXPECT_EQ(set.Count(), 0);
  EXPECT_FALSE(set.Modified);
  set.SetByName("x", 5);
  EXPECT_TRUE(set.Modified);
  set.Modified = false;
  // Setting the value a name already holds leaves Modified false.
  set.SetByName("x", 5);
  EXPECT_FALSE(set.Modified) << "the same value is no change";
  // An existing name set to empty keeps its entry and marks the set modified.
  set.SetByName("x", TVariant());
  EXPECT_EQ(set.Count(), 1) << "an existing name set to empty keeps its entry";
  EXPECT_TRUE(set.GetByName("x").IsEmpty());
  EXPECT_TRUE(set.Modified);
}

TEST(PropSet, ElementsOfArrays) {
  TPropSet set;
  set.SetByName("plain", "a");
  // Element 1 of a plain value reads as empty; setting it turns the value into an array with the
  // old value at 0.
  EXPECT_TRUE(set.GetByName("plain", 1).IsEmpty());
  set.SetElementByName("plain", 1, "b");
  EXPECT_EQ(set.GetByName("plain", 0).AsString(), "a");
  EXPECT_EQ(set.GetByName("plain", 1).AsString(), "b");

  // Element 2 of an absent name creates a three-element array whose elements 0 and 1 are empty.
  set.SetElementByName("fresh", 2, "two");
  const TVariant whole = set.GetWhole(set.IndexOf("fresh"));
  ASSERT_TRUE(whole.IsArray());
  EXPECT_EQ(whole.ArrayLength(), 3u);
  EXPECT_TRUE(set.GetByName("fresh", 0).IsEmpty());
  EXPECT_TRUE(set.GetByName("fresh", 1).IsEmpty());
  EXPECT_EQ(set.GetByName("fresh", 2).AsString(), "two");
  // Element 4 grows the array to five and keeps the earlier elements.
  set.SetElementByName("fresh", 4, 4);
  EXPECT_EQ(set.GetWhole(set.IndexOf("fresh")).ArrayLength(), 5u);
  EXPECT_EQ(set.GetByName("fresh", 2).AsString(), "two");
}

TEST(PropSet, LinkedSetsAreSearchedFirstAndChangedThere) {
  TPropSet a, b;
  a.SetByName("own", 1);
  a.SetByName("both", "in a");
  b.SetByName("both", "in b");
  b.SetByName("only.b", 7);
  a.Link(b);
  // Two own names plus two linked ones; "both" counts once in each set.
  EXPECT_EQ(a.Count(), 4);
  EXPECT_EQ(a.GetByName("both").AsString(), "in b");
  EXPECT_EQ(a.GetByName("only.b").AsInteger(), 7);
  // Numbering: own names first, then the linked set's.
  EXPECT_EQ(a.IndexOf("own"), 1);
  EXPECT_EQ(a.IndexOf("both"), 2);
  a.Modified = b.Modified = false;
  // A write to a name found in the linked set changes it there and marks only that set modified.
  a.SetByName("both", "changed");
  EXPECT_EQ(b.GetByName("both").AsString(), "changed");
  EXPECT_TRUE(b.Modified);
  EXPECT_FALSE(a.Modified);
  a.Unlink(b);
  // Once unlinked, a's own value shows again.
  EXPECT_EQ(a.GetByName("both").AsString(), "in a");
}

TEST(PropSet, MostRecentLinkWinsAndDestroyedSetsUnlink) {
  TPropSet top;
  TPropSet first;
  first.SetByName("k", "first");
  top.Link(first);
  {
    TPropSet second;
    second.SetByName("k", "second");
    // The most recent link is searched first.
    top.Link(second);
    EXPECT_EQ(top.GetByName("k").AsString(), "second");
  }
  // Destroying second removed its link from top.
  EXPECT_EQ(top.Linked().size(), 1u);
  EXPECT_EQ(top.GetByName("k").AsString(), "first");
  // A set that links others may go first too.
  auto holder = std::make_unique<TPropSet>();
  holder->Link(first);
  // The linking set goes first; first must stay usable and top must still see its changes.
  holder.reset();
  first.SetByName("k", "still fine");
  EXPECT_EQ(top.GetByName("k").AsString(), "still fine");
}

TEST(PropSet, StreamRoundTripOfEveryKind) {
  TPropSet set;
  set.SetByName("int", -42);
  set.SetByName("float", 2.5);
  set.SetByName("when", TVariant::FromDateTime(EncodeDate(2004, 2, 29) + EncodeTime(10, 20, 30, 400)));
  set.SetByName("flag", true);
  set.SetByName("Text", std::string("Příliš žluťoučký \xE8"));
  set.SetByName("emptytext", std::string());
  set.SetByName("nested", TVariant(std::vector<TVariant>{TVariant(1), TVariant("a,b"),
                                                         TVariant(std::vector<TVariant>{TVariant(2), TVariant(3.5)})}));
  TMemoryStream stream;
  set.SaveToStream(stream);
  TPropSet copy;
  stream.SetPosition(0);
  // Mode 0, the load that replaces the set's contents.
  copy.LoadFromStream(stream, 0);
  ASSERT_EQ(copy.Count(), 7);
  // Loading does not mark the set modified.
  EXPECT_FALSE(copy.Modified);
  EXPECT_EQ(copy.GetByName("int").Type(), TVarType::Integer);
  EXPECT_EQ(copy.GetByName("int").AsInteger(), -42);
  EXPECT_EQ(copy.GetByName("float").AsFloat(), 2.5);
  EXPECT_EQ(copy.GetByName("when").Type(), TVarType::Date);
  EXPECT_EQ(copy.GetByName("when").AsDateTime(), set.GetByName("when").AsDateTime());
  EXPECT_EQ(copy.GetByName("flag").Type(), TVarType::Boolean);
  // "text" finds "Text", and the non-ASCII bytes come back unchanged.
  EXPECT_EQ(copy.GetByName("text").AsString(), "Příliš žluťoučký \xE8");
  // An empty string stays a string entry, unlike an empty variant, which adds nothing.
  EXPECT_EQ(copy.GetByName("emptytext").Type(), TVarType::String);
  EXPECT_EQ(copy.GetByName("nested", 1).AsString(), "a,b");
  EXPECT_EQ(copy.GetByName("nested", 2).AsArray()[1].AsFloat(), 3.5);
  EXPECT_EQ(copy.GetWhole(copy.IndexOf("nested")).ArrayLength(), 3u);
  // Names in case-insensitive order in the stream.
  EXPECT_EQ(copy.NameOf(0), "emptytext");
  // Sorted order: emptytext, flag, float, int, nested, Text, when, so Text is at 5.
  EXPECT_EQ(copy.NameOf(5), "Text");
  // The documented layout: count, then name length, name, record length, record.
  TPropSet one;
  one.SetByName("n", 3);
  TMemoryStream bytes;
  one.SaveToStream(bytes);
  // Exactly 19 bytes for one integer entry named n, compared byte for byte.
  EXPECT_EQ(bytes.Bytes(), std::string("\x01\0\0\0\x01\0\0\0n\x06\0\0\0\x03\0\x03\0\0\0", 19));
}

TEST(PropSet, LoadModesAndShortStreams) {
  TPropSet stored;
  stored.SetByName("a", "stored");
  stored.SetByName("b", "stored");
  TMemoryStream stream;
  stored.SaveToStream(stream);

  struct Case {
    int mode;
    const char* a;
    const char* c;
  } cases[] = {{0, "stored", ""}, {1, "memory", "memory"}, {2, "stored", "memory"}};
  for (const auto& tc : cases) {
    TPropSet set;
    set.SetByName("a", "memory");
    set.SetByName("c", "memory");
    stream.SetPosition(0);
    set.LoadFromStream(stream, tc.mode);
    EXPECT_EQ(set.GetByName("a").AsString(), tc.a) << "mode " << tc.mode;
    EXPECT_EQ(VarToStr(set.GetByName("c")), tc.c) << "mode " << tc.mode;
    EXPECT_EQ(set.GetByName("b").AsString(), "stored") << "mode " << tc.mode;
  }
  // Fewer than four bytes: nothing changes; a cut entry raises.
  TPropSet set;
  set.SetByName("keep", 1);
  TMemoryStream tiny(std::string("\x01\x00", 2));
  // Two bytes cannot hold the count, so nothing is read and the position stays at 0.
  set.LoadFromStream(tiny, 1);
  EXPECT_EQ(set.Count(), 1);
  EXPECT_EQ(tiny.Position(), 0);
  TMemoryStream cut(stream.Bytes().substr(0, 10));
  // Ten bytes hold the count and only part of an entry, which raises EReadError.
  EXPECT_THROW(set.LoadFromStream(cut, 1), EReadError);
}

TEST(PropSet, TextForm) {
  TPropSet set;
  // A ';' line is a comment, a bare name is true and a lone \r also ends a line. Lists nest, dates
  // use slashes and a time's fourth field is milliseconds. Quoted text takes backslash escapes,
  // nil adds no entry and arr(2) sets one element.
  set.LoadFromText(
      "; a comment\r\n"
      "bare\n"
      "list = (1, 'a,b', (2, 3))\r"
      "float=1.5\n"
      "date = 2004/02/29\n"
      "stamp = 2004/02/29 10:20:30\n"
      "time = 10:20:30:400\n"
      "neg = -12\n"
      "pos = +7\n"
      "word = 12abc\n"
      "dotted = 1.2.3\n"
      "esc = 'it\\'s\\n'\n"
      "nil = nil\n"
      "flag = TRUE\n"
      "arr(2) = 'x'\n",
      0);
  EXPECT_EQ(set.GetByName("bare").Type(), TVarType::Boolean);
  EXPECT_TRUE(set.GetByName("bare").AsBoolean());
  const TVariant list = set.GetWhole(set.IndexOf("list"));
  ASSERT_TRUE(list.IsArray());
  ASSERT_EQ(list.ArrayLength(), 3u);
  EXPECT_EQ(list.AsArray()[1].AsString(), "a,b");
  ASSERT_TRUE(list.AsArray()[2].IsArray());
  EXPECT_EQ(list.AsArray()[2].ArrayLength(), 2u);
  EXPECT_EQ(set.GetByName("float").Type(), TVarType::Double);
  EXPECT_EQ(set.GetByName("date").AsDateTime(), EncodeDate(2004, 2, 29));
  EXPECT_EQ(set.GetByName("stamp").AsDateTime(), EncodeDate(2004, 2, 29) + EncodeTime(10, 20, 30, 0));
  EXPECT_EQ(DecodeDateTime(set.GetByName("time").AsDateTime()).msec, 400);
  EXPECT_EQ(set.GetByName("neg").AsInteger(), -12);
  EXPECT_EQ(set.GetByName("pos").Type(), TVarType::Integer);
  EXPECT_EQ(set.GetByName("pos").AsInteger(), 7);
  EXPECT_EQ(set.GetByName("word").AsString(), "12abc");
  // 1.2.3 is no number, and AsFloat gives 0.0 for it.
  EXPECT_EQ(set.GetByName("dotted").AsFloat(), 0.0);
  EXPECT_EQ(set.GetByName("esc").AsString(), "it's\n");
  EXPECT_EQ(set.IndexOf("nil"), -1);
  EXPECT_EQ(set.GetByName("arr", 2).AsString(), "x");
  EXPECT_EQ(set.GetWhole(set.IndexOf("arr")).ArrayLength(), 3u);
}

TEST(PropSet, BadTextKeepsEarlierLines) {
  TPropSet set;
  // Lines before the bad one stay loaded, the unclosed quote raises, and c is never read.
  EXPECT_THROW(set.LoadFromText("a = 1\nb = (1, 'open\nc = 3", 0), EConvertError);
  EXPECT_EQ(set.GetByName("a").AsInteger(), 1);
  EXPECT_EQ(set.IndexOf("c"), -1);
  // A failing load in mode 1 keeps what the set already held.
  EXPECT_THROW(set.LoadFromText("d = 2004/13/40", 1), EConvertError);
  EXPECT_EQ(set.GetByName("a").AsInteger(), 1);
}

}  // namespace
}  // namespace pv
