// UTF-16 from the Windows command line, console and resolver into the bytes
// the rest of the program checks as UTF-8.
#include "platform/windows/common.h"

#include <gtest/gtest.h>

#include <string>

namespace khprune::win32 {
namespace {

TEST(TextBytes, EncodesPairsWholeAndKeepsEveryUnpairedHalfApart) {
  const struct {
    const char* name;
    std::wstring utf16;
    std::string bytes;
  } cases[] = {
      {"ASCII", L"a.b", "a.b"},
      {"two bytes", L"\u00e9", "\xC3\xA9"},
      {"three bytes", L"\u20ac", "\xE2\x82\xAC"},
      {"the last unit of the plane", L"\uffff", "\xEF\xBF\xBF"},
      {"a pair", L"h\xD83D\xDE00st", "h\xF0\x9F\x98\x80st"},
      {"the last pair", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {"two pairs in a row", L"\xD83D\xDE00\xD83D\xDE01", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
      {"a lone high half at the end", L"a\xD800", "a\xED\xA0\x80"},
      {"a lone low half", L"\xDC00z", "\xED\xB0\x80z"},
      {"a high half before a letter",
       L"a\xD800"
       L"b",
       "a\xED\xA0\x80"
       "b"},
      {"a high half before a pair", L"\xD800\xD83D\xDE00", "\xED\xA0\x80\xF0\x9F\x98\x80"},
      {"a low half before a high one", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_bytes(c.utf16), c.bytes) << c.name;
  }
}

TEST(TextBytes, AgreesWithTheSystemOnEveryPairedText) {
  // to_utf8 asks Windows; on text without unpaired halves both must agree.
  const std::wstring text = L"x\u00e9\u0800\ud7ff\ue000\uffff\xD800\xDC00\xDBFF\xDFFF";
  EXPECT_EQ(text_bytes(text), to_utf8(text));
}

}  // namespace
}  // namespace khprune::win32
