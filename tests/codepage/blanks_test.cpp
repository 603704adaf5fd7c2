#include "codepage/blanks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

// Every length of text around the eight-at-a-time steps, with blank runs of every length behind
// it, in both the bytes the engine stores and the program's wide texts; a NUL, a tab and a
// no-break space are not blanks.
TEST(TrimmedLength, PassesOverTrailingBlanksOnly) {
    const std::vector<std::string> texts = {
        "",   "a",     "abcdefg", "abcdefgh",           "abcdefghi",
        "\t", "a\xa0", " x",      std::string(1, '\0'), std::string(20, 'x')};
    for (const std::string& text : texts) {
        for (std::size_t blanks : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 1535u}) {
            const std::string padded = text + std::string(blanks, ' ');
            EXPECT_EQ(trimmed_length(std::string_view(padded)), text.size())
                << text.size() << " + " << blanks;
            const std::wstring wide(padded.begin(), padded.end());
            EXPECT_EQ(trimmed_length(std::wstring_view(wide)), text.size())
                << text.size() << " + " << blanks;
        }
    }
    EXPECT_EQ(trimmed_length(std::string(1536, ' ')), 0u);
    EXPECT_EQ(trimmed_length(std::wstring(L"a\u2020\u2020\u2020\u2020\u2020\u2020\u2020\u2020")),
              9u);
}

}  // namespace
}  // namespace corvel
