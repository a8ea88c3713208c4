#include "host_defaults/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace lenx {
namespace {

// Names in every script, and the lone surrogate a Windows name may hold,
// go to UTF-8 and come back exactly.
TEST(Utf16, NamesGoToUtf8AndComeBackWhole) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } const cases[] = {
      {u"", ""},
      {u"data.txt", "data.txt"},
      {u"\u0101.txt", "\xC4\x81.txt"},                        // two bytes
      {u"\u540D\u524D.txt", "\xE5\x90\x8D\xE5\x89\x8D.txt"},  // three
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {u"\x007F\x0080\x07FF\x0800\xFFFF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},        // the edges
      {std::u16string(1, u'\xD800') + u"x", "\xED\xA0\x80x"},  // lone, high
      {std::u16string(1, u'\xDC00'), "\xED\xB0\x80"},          // lone, low
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8);
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
  }
}

TEST(Utf16, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } const cases[] = {
      {"\xFF", u"\xFFFD"},
      {"a\x80"
       "b",
       u"a\xFFFD"
       u"b"},                         // a continuation byte alone
      {"\xE5\x90", u"\xFFFD\xFFFD"},  // cut short: one for each byte
      {"\xC4"
       "A",
       u"\xFFFD"
       u"A"},  // a lead byte without its follower
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
  }
}

}  // namespace
}  // namespace lenx
