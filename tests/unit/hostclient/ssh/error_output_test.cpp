// Error output to messages: order, splitting, bounds and escaping.
#include "hostclient/ssh/error_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sshclient {
namespace {

using Messages = std::vector<std::string>;

// Passes the whole output in one Append and returns what Finish makes of it, with the ending line
// as the last message. PiecesMakeNoDifference shows that the number of Append calls does not
// change the result, so the other tests can rely on this one form.
Messages Split(const std::string& output, const std::string& ending = "END") {
  ErrorOutput errorOutput;
  errorOutput.Append(output.data(), output.size());
  return errorOutput.Finish(ending);
}

TEST(ErrorOutputTest, LinesBecomeMessagesInOrder) {
  struct Row {
    std::string output;
    Messages messages;
    const char* why;
  };
  // The NUL row gives its length, 9, because a std::string made from a plain literal would end at
  // the NUL. In "a\r\r\n" only the CR next to the LF belongs to the line end; the first one is
  // content and is shown as \x0d.
  const Row rows[] = {
      {"", {"END"}, "no error output: only the ending line"},
      {"one\ntwo\n", {"one", "two", "END"}, "lines in order"},
      {"one\ntwo", {"one", "two", "END"}, "last line without a line end"},
      {"\n\n", {"", "", "END"}, "empty lines are kept"},
      {"dos\r\nline\r\n", {"dos", "line", "END"}, "CR of CR LF dropped"},
      {"ends in cr\r", {"ends in cr", "END"}, "trailing CR at the very end dropped"},
      {"a\rb\n", {"a\\x0db", "END"}, "a lone CR is shown as an escape"},
      {"a\r\r\n", {"a\\x0d", "END"}, "only the last CR before LF goes"},
      {"\x1b[31mred\x1b[0m\n", {"\\x1b[31mred\\x1b[0m", "END"}, "terminal escapes made visible"},
      {std::string("nul\0byte\n", 9), {"nul\\x00byte", "END"}, "NUL shown"},
      {"del\x7f\n", {"del\\x7f", "END"}, "DEL shown"},
      {"tab\tstays\n", {"tab\tstays", "END"}, "tab is kept"},
      {"caf\xc3\xa9\n", {"caf\xc3\xa9", "END"}, "UTF-8 passes"},
      {"back\\slash\n", {"back\\slash", "END"}, "backslash unchanged"},
  };
  for (const Row& row : rows) EXPECT_EQ(Split(row.output), row.messages) << row.why;
}

// Bytes that could drive a terminal, or that are no text at all, are shown as escapes: each byte as
// \xNN, a multi-byte character as the escapes of all its bytes. Every other character passes.
TEST(ErrorOutputTest, OnlyValidHarmlessTextPassesUnescaped) {
  struct Row {
    std::string output;
    std::string shown;
    const char* why;
  };
  // Some literals are broken in two because a hex escape in C++ takes in every hex digit that
  // follows: "\x9b31" would be read as one oversized escape. The code points follow from the
  // bytes: c2 9b carries the bits 2 and 0x1b, so 2 * 64 + 0x1b = 0x9b. The cases lie at the edges
  // of the escaped ranges, such as U+2029 and U+202F on either side of U+202A..U+202E.
  const Row rows[] = {
      {"a\xc2\x9b"
       "31mred",
       "a\\xc2\\x9b"
       "31mred",
       "U+009B CSI in UTF-8 is escaped"},
      {"\xc2\x9d"
       "0;title\x07",
       "\\xc2\\x9d"
       "0;title\\x07",
       "U+009D OSC in UTF-8 is escaped"},
      {"\xc2\x80|\xc2\x9f", "\\xc2\\x80|\\xc2\\x9f", "both ends of the C1 range"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp", "U+00A0, just past C1, passes"},
      {"raw\x9b"
       "31m",
       "raw\\x9b"
       "31m",
       "a raw C1 byte (stray continuation) is escaped"},
      {"\x80\x9f", "\\x80\\x9f", "raw bytes 0x80 and 0x9f"},
      {"a\xa9"
       "b",
       "a\\xa9"
       "b",
       "a stray continuation byte"},
      {"\xc0\xaf", "\\xc0\\xaf", "overlong two-byte form of '/'"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", "overlong three-byte form"},
      {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf", "overlong four-byte form"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "a UTF-16 surrogate"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf", "U+D7FF, just below the surrogates, passes"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "above U+10FFFF"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "U+10FFFF passes"},
      {"\xf5\x80\xfe\xff", "\\xf5\\x80\\xfe\\xff", "bytes that never occur in UTF-8"},
      {"\xe2\x82"
       "a",
       "\\xe2\\x82"
       "a",
       "a sequence cut short by a letter"},
      {"caf\xc3", "caf\\xc3", "a sequence cut short by the end of the output"},
      {"\xf0\x9f\x98\nx", "\\xf0\\x9f\\x98", "a sequence cut short by the line end"},
      {"\xe2\x80\xaa|\xe2\x80\xae", "\\xe2\\x80\\xaa|\\xe2\\x80\\xae",
       "bidirectional embeddings and overrides U+202A..U+202E"},
      {"\xe2\x81\xa6|\xe2\x81\xa9", "\\xe2\\x81\\xa6|\\xe2\\x81\\xa9",
       "bidirectional isolates U+2066..U+2069"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "the neighbours of the bidirectional ranges pass"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "accents, CJK and emoji pass"},
  };
  for (const Row& row : rows) {
    Messages messages = Split(row.output);
    // front() on an empty vector is undefined, so an empty result has to stop the test here.
    ASSERT_FALSE(messages.empty()) << row.why;
    // Only the first message is compared. The row with a line end inside a sequence also yields an
    // "x", which does not matter here.
    EXPECT_EQ(messages.front(), row.shown) << row.why;
  }
}

TEST(ErrorOutputTest, PiecesMakeNoDifference) {
  // Fed byte by byte, this text is cut at every awkward place: between CR and LF, within
  // characters that are escaped or passed, and within sequences broken by a letter or a line end.
  // The final \xc3 is still waiting for its second byte when Finish is called, and Finish has to
  // give it out as an escape.
  std::string output =
      "first line\r\nsecond\x01line\nthird caf\xc3\xa9 \xc2\x9b \xe2\x80\xae \xf0\x9f\x98\x80 "
      "\xe2\x82z \xf0\x9f\x98\n\xc3";
  ErrorOutput byteByByte;
  // The variable c lives for one pass of the loop, so Append has to take the byte itself and
  // cannot hold on to the pointer.
  for (char c : output) byteByByte.Append(&c, 1);
  EXPECT_EQ(byteByByte.Finish("END"), Split(output));
}

TEST(ErrorOutputTest, LongLinesContinueInTheNextMessage) {
  // A message holds up to 255 bytes. 255 letters fill one exactly and leave no empty message
  // behind; 256 give 255 + 1, and 600 give 255 + 255 + 90. The line end after the 600 closes the
  // last part, so "next" starts a message of its own.
  EXPECT_EQ(Split(std::string(255, 'a')), (Messages{std::string(255, 'a'), "END"}));
  EXPECT_EQ(Split(std::string(256, 'a')), (Messages{std::string(255, 'a'), "a", "END"}));
  EXPECT_EQ(Split(std::string(600, 'b') + "\nnext"),
            (Messages{std::string(255, 'b'), std::string(255, 'b'), std::string(90, 'b'), "next",
                      "END"}));
}

TEST(ErrorOutputTest, SplittingNeverCutsAnEscapeOrACharacter) {
  // 253 letters and an escape: the escape would end at 257, so it moves to the next message.
  Messages escaped = Split(std::string(253, 'a') + "\x1b" + "z");
  EXPECT_EQ(escaped, (Messages{std::string(253, 'a'), "\\x1bz", "END"}));
  // 254 letters and a two-byte character.
  Messages utf8 = Split(std::string(254, 'a') + "\xc3\xa9");
  EXPECT_EQ(utf8, (Messages{std::string(254, 'a'), "\xc3\xa9", "END"}));
}

// The cut at kMaxKeptLineBytes and the split into messages keep whole characters and whole
// escapes; the note counts every byte of the line that is not shown.
TEST(ErrorOutputTest, CutsAndSplitsFallBetweenCharacters) {
  std::string e = "\xc3\xa9";
  std::string emoji = "\xf0\x9f\x98\x80";
  std::string csi = "\xc2\x9b";
  std::string shownCsi = "\\xc2\\x9b";
  // The std::string constructor can repeat only a single char, while the characters needed here
  // take two bytes or more.
  auto repeat = [](const std::string& text, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
  };
  struct Row {
    std::string output;
    std::string keptText;  // the line's messages joined
    uint64_t cutBytes;     // 0: no note expected
    const char* why;
  };
  // The limit is 2,040 bytes as shown, while the note counts bytes as received. In the first row 1
  // + 1019 * 2 = 2039, and one more character would end at 2041; of 3,001 bytes received, 962 are
  // cut. With 2,036 letters the escape of eight would end at 2044, yet the note says 2, the raw
  // length of the character. Once something is cut, the rest of the line goes too, even a "b" that
  // would still fit.
  const Row rows[] = {
      {"a" + repeat(e, 1500), "a" + repeat(e, 1019), 962,
       "a two-byte character that does not fit whole is not kept in part"},
      {std::string(2038, 'a') + emoji + "b", std::string(2038, 'a'), 5, "nor a four-byte one"},
      {std::string(2036, 'a') + csi, std::string(2036, 'a'), 2,
       "an escaped character stays whole at the cut"},
      {std::string(2032, 'a') + csi, std::string(2032, 'a') + shownCsi, 0,
       "an escaped character that just fits is kept"},
      {repeat(e, 1020), repeat(e, 1020), 0, "exactly the limit in two-byte characters"},
  };
  for (const Row& row : rows) {
    Messages messages = Split(row.output);
    std::string joined;
    size_t i = 0;
    // Joins the parts of the line and stops at the note, known by its opening parenthesis, or at
    // the ending line, which is always left out. This works because no row's own text puts a "("
    // at the start of a message.
    for (; i + 1 < messages.size() && messages[i][0] != '('; ++i) joined += messages[i];
    EXPECT_EQ(joined, row.keptText) << row.why;
    if (row.cutBytes > 0) {
      ASSERT_LT(i, messages.size()) << row.why;
      EXPECT_EQ(messages[i],
                "(" + std::to_string(row.cutBytes) + " more bytes of this line were not kept.)")
          << row.why;
    } else {
      // Without a cut the loop has run up to the last message. Any note would have stopped it
      // earlier and made this fail.
      EXPECT_EQ(i + 1, messages.size()) << row.why;
    }
  }

  struct SplitRow {
    std::string output;
    Messages messages;
    const char* why;
  };
  // The sums against 255 decide these rows. 251 + 8 = 259 moves the escaped character on, while
  // 247 + 8 = 255 just fits. The unfinished sequence e2 82 is two separate escapes: 251 + 4 = 255
  // keeps the first, and the second moves. In the last row the host's own "\x" brings the length
  // to 253, and the three bytes of the next character would make 256.
  const SplitRow splitRows[] = {
      {std::string(251, 'a') + csi,
       {std::string(251, 'a'), shownCsi, "END"},
       "an escaped character moves whole into the next message"},
      {std::string(250, 'a') + "\xe2\x80\xae",
       {std::string(250, 'a'), "\\xe2\\x80\\xae", "END"},
       "an escaped bidirectional override moves whole into the next message"},
      {std::string(247, 'a') + csi,
       {std::string(247, 'a') + shownCsi, "END"},
       "an escaped character that fits stays"},
      {std::string(251, 'a') + "\xe2\x82",
       {std::string(251, 'a') + "\\xe2", "\\x82", "END"},
       "escapes of bytes that are no character stand alone"},
      {std::string(253, 'a') + emoji,
       {std::string(253, 'a'), emoji, "END"},
       "a four-byte character is not split"},
      {std::string(251, 'a') + "\\x\xe2\x82\xac" + "b",
       {std::string(251, 'a') + "\\x",
        "\xe2\x82\xac"
        "b",
        "END"},
       "a backslash and an x from the host are no escape and take no part of what follows"},
  };
  for (const SplitRow& row : splitRows) EXPECT_EQ(Split(row.output), row.messages) << row.why;
}

TEST(ErrorOutputTest, KeepsTheLastThousandLinesAndSaysHowManyWent) {
  std::string output;
  for (int i = 1; i <= 1500; ++i) output += "line " + std::to_string(i) + "\n";
  Messages messages = Split(output);
  ASSERT_EQ(messages.size(), 1002U);
  EXPECT_EQ(messages.front(), "500 earlier lines of error output were not kept.");
  EXPECT_EQ(messages[1], "line 501");
  EXPECT_EQ(messages[1000], "line 1500");
  EXPECT_EQ(messages.back(), "END");
}

TEST(ErrorOutputTest, ExactlyAThousandLinesDropsNothing) {
  std::string output;
  for (int i = 1; i <= 1000; ++i) output += "x\n";
  Messages messages = Split(output);
  // At the exact limit there is no note: 1,000 lines and the ending line.
  EXPECT_EQ(messages.size(), 1001U);
  EXPECT_EQ(messages.front(), "x");
}

TEST(ErrorOutputTest, AnEndlessLineIsCut) {
  std::string huge(1000000, 'q');
  Messages messages = Split(huge + "\nafter");
  size_t kept = 0;
  size_t i = 0;
  // Adds up the leading messages made of nothing but q. The note on the cut has other letters and
  // ends the loop, so i then points at it.
  for (; i < messages.size() && messages[i].find_first_not_of('q') == std::string::npos; ++i) {
    kept += messages[i].size();
  }
  // Each q is shown as itself in one byte, so the line can be filled exactly to the limit; with
  // wider characters the sum could fall short.
  EXPECT_EQ(kept, kMaxKeptLineBytes);
  // Three messages must follow from i on: the note, "after" and the ending line.
  ASSERT_LT(i + 2, messages.size());
  EXPECT_EQ(messages[i], "(" + std::to_string(1000000 - kMaxKeptLineBytes) +
                             " more bytes of this line were not kept.)");
  EXPECT_EQ(messages[i + 1], "after");
}

TEST(ErrorOutputTest, EveryMessageFitsTheReportBuffer) {
  std::string output;
  // 7 and 256 have no common factor, so any 256 steps in a row give every byte value once. No
  // UTF-8 character can arise, because each byte is 7 above the one before: the lowest valid lead
  // byte, 0xc2, is followed by 0xc9, which is beyond the continuation bytes 0x80..0xbf.
  for (int i = 0; i < 3000; ++i) output += static_cast<char>(i * 7);
  for (const std::string& message : Split(output)) {
    EXPECT_LE(message.size(), kMaxMessageLength);
    for (char c : message) {
      // Where char is signed, bytes from 0x80 on are negative and would fail the comparison with
      // 0x20 as if they were control bytes.
      unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 || u == '\t') << "control byte " << int(u);
      // Every byte value turns up in the output, but none of them forms a character here.
      EXPECT_LT(u, 0x80) << "byte " << int(u) << " passed unescaped";
    }
  }
}

}  // namespace
}  // namespace sshclient
