/*
 * Checks, from two tables of cases, how the text of a switch is read and how many operands are
 * enough for it.
 */
#include "command_driver.h"

#include <gtest/gtest.h>

namespace lenx {
namespace {

TEST(ReadSwitch, CaseOfTheLetterButNotOfThePlacement) {
  struct Case {
    const char* text;
    // When false, ReadSwitch must return no value, and the row's kind and placement are fillers
    // that nothing compares.
    bool valid;
    Kind kind;
    // Depends on the third character alone: "-cbe" is still the start, and "-c", which has none,
    // is the end.
    Placement placement;
  } const cases[] = {
      {"-cb", true, Kind::kCut, Placement::kStart},
      {"-ce", true, Kind::kCut, Placement::kEnd},
      {"-fb", true, Kind::kPad, Placement::kStart},
      {"-fe", true, Kind::kPad, Placement::kEnd},
      {"-Cb", true, Kind::kCut, Placement::kStart},
      {"-C", true, Kind::kCut, Placement::kEnd},
      {"-F", true, Kind::kPad, Placement::kEnd},
      {"-Fe", true, Kind::kPad, Placement::kEnd},
      // Only a lower-case b means the start; anything else is the end.
      {"-cB", true, Kind::kCut, Placement::kEnd},
      {"-fx", true, Kind::kPad, Placement::kEnd},
      {"-cbe", true, Kind::kCut, Placement::kStart},
      {"-c", true, Kind::kCut, Placement::kEnd},
      {"-x", false, Kind::kCut, Placement::kEnd},
      {"/c", false, Kind::kCut, Placement::kEnd},
      {"cb", false, Kind::kCut, Placement::kEnd},
      {"-", false, Kind::kCut, Placement::kEnd},
      {"", false, Kind::kCut, Placement::kEnd},
  };
  for (const Case& c : cases) {
    // Printed in quotes, so the empty switch still shows in a failure.
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto meaning = ReadSwitch(c.text);
    // Must stop the test on a mismatch, because the checks below dereference meaning.
    ASSERT_EQ(meaning.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(meaning->kind, c.kind);
    EXPECT_EQ(meaning->placement, c.placement);
  }
}

TEST(OperandsSuffice, ThreeOnlyForACutFourForAnything) {
  struct Case {
    int count;
    // With three operands, "c" and "" fail for want of a second character, while "/c" passes here
    // though ReadSwitch refuses it. From four up the text no longer matters.
    const char* switch_text;
    bool enough;
  } const cases[] =
      {
          {0, "", false},    {1, "-cb", false}, {2, "-cb", false},
          {3, "-cb", true},  {3, "-C", true},   {3, "/c", true},
          {3, "xC", true},    // only the second character is looked at here
          {3, "-fb", false},  // a pad needs its fill value
          {3, "-x", false},  {3, "c", false},   {3, "", false},
          {4, "-fb", true},  {4, "-x", true},   {9, "?", true},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " operands, switch " +
                 testing::PrintToString(c.switch_text));
    EXPECT_EQ(OperandsSuffice(c.count, c.switch_text), c.enough);
  }
}

}  // namespace
}  // namespace lenx
