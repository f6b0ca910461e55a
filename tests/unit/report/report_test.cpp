// The failure reports, against the recording fake.
#include "report/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "hostclient/return_codes.h"
#include "tests/fake/fake_client.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the failure reports against a scripted fake client and compares the exact text they print,
// along with the client calls they make. The script and the recorded calls live in the fake,
// outside the fixture, so both ends of a test reset them; a leftover script entry or call would
// otherwise change what the next test sees. A test sets the script first, then reports through one
// of the two helpers below, then reads the recorded calls.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
};

// Stdout is held back only between the two capture calls, and fetching the text ends the capture.
// Assertions belong after the return, because googletest prints failures to stdout as well and
// they would mix with the report.
std::string ReturnCodeLine(const char* label, ReturnCode code) {
  testing::internal::CaptureStdout();
  ReportReturnCode(label, code);
  return testing::internal::GetCapturedStdout();
}

// Tests pass 0 as errorList for "no list" and 11 as an arbitrary list handle, which they can then
// find again in the recorded arguments.
std::string ErrorListReport(const char* label, ReturnCode code, ClientHandle errorList) {
  testing::internal::CaptureStdout();
  ReportErrorList(label, code, errorList);
  return testing::internal::GetCapturedStdout();
}

// The high-bits case uses 4004 + 65536 = 69540, whose low 16 bits equal 4004. A lookup that
// narrowed the code to 16 bits would wrongly find the 4004 row.
TEST_F(ReportTest, ReturnCodeLines) {
  struct Case {
    const char* why;
    const char* label;
    ReturnCode code;
    const char* line;
  } cases[] = {
      {"a row of the table", "Run Command", 8,
       "Run Command failed with return code 8: Insufficient memory.\n"},
      {"no row: the default text", "Run Command", 77,
       "Run Command failed with return code 77: Unknown return code.\n"},
      {"zero has no row either", "Run Command", 0,
       "Run Command failed with return code 0: Unknown return code.\n"},
      {"negative codes keep their sign", "Run Command", -1,
       "Run Command failed with return code -1: Unknown return code.\n"},
      {"the most negative code", "Run Command", INT32_MIN,
       "Run Command failed with return code -2147483648: Unknown return code.\n"},
      {"4027 keeps its trailing blank", "Run Command", 4027,
       "Run Command failed with return code 4027: One or more input UNICODE characters have no "
       "representation in the codepage being used. \n"},
      {"the set-up label doubles the word failed", "Connection attempt failed", 4019,
       "Connection attempt failed failed with return code 4019: A communications error "
       "occurred.\n"},
      {"a code that differs from a row only in its high bits", "Run Command", 4004 + (1 << 16),
       "Run Command failed with return code 69540: Unknown return code.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReturnCodeLine(c.label, c.code), c.line) << c.why;
  }
  EXPECT_THAT(fake::RecordedCalls(), IsEmpty()) << "the return-code line needs no client call";
}

TEST_F(ReportTest, TableTextsAreShortSentencesAndCodesUnique) {
  std::set<ReturnCode> codes;
  for (const ReturnCodeRow& row : ReturnCodeTable) {
    // insert() returns false in second when the code is already in the set, which is how a
    // duplicate row shows up.
    EXPECT_TRUE(codes.insert(row.code).second) << "code " << row.code << " twice";
    std::string text = row.text;
    EXPECT_LE(text.size(), 88U) << row.code;
    // This text ends in a full stop and a blank, so the check on the last character alone would
    // fail for it.
    if (row.code == 4027) {
      EXPECT_EQ(text.substr(text.size() - 2), ". ");
    } else {
      EXPECT_EQ(text.back(), '.') << row.code;
    }
    EXPECT_EQ(ReturnCodeText(row.code), row.text);
  }
  // The set is exact: adding or removing a table row means changing this list too.
  EXPECT_EQ(codes, (std::set<ReturnCode>{8, 4001, 4004, 4012, 4014, 4015, 4016, 4019, 4027, 6000,
                                         6002, 6011, 6013, 6016, 8014, 8500}));
}

TEST_F(ReportTest, EveryCodeAClientCanAnswerHasATableText) {
  // A code added to the one list without a row of its own would be reported as unknown.
  for (ReturnCode code : hostclient::kFailureCodes) {
    EXPECT_NE(ReturnCodeText(code), UnknownReturnCodeText) << "code " << code;
  }
  // Must be an ASSERT: the loop indexes both arrays with one size, so unequal lengths could read
  // past the end of the shorter one. The loop also requires both lists to be in the same order.
  ASSERT_EQ(ReturnCodeTableSize, hostclient::kFailureCodeCount);
  for (int i = 0; i < ReturnCodeTableSize; ++i) {
    EXPECT_EQ(ReturnCodeTable[i].code, hostclient::kFailureCodes[i]) << "row " << i;
    EXPECT_NE(ReturnCodeTable[i].text, nullptr) << "row " << i;
  }
}

TEST_F(ReportTest, NoListMakesNoCallAndFallsBack) {
  EXPECT_EQ(ErrorListReport("Run Command", 6013, 0),
            "Run Command failed with return code 6013: Command failed.\n");
  EXPECT_THAT(fake::RecordedCalls(), IsEmpty());
}

TEST_F(ReportTest, FailedCountFallsBackWithoutReading) {
  fake::CurrentScript().codes["CountErrorList"] = 4016;
  // A message is scripted so that the missing read can only come from the failed count, not from
  // an empty list.
  fake::CurrentScript().messages = {"never read"};
  EXPECT_EQ(ErrorListReport("Run Command", 6013, 11),
            "Run Command failed with return code 6013: Command failed.\n")
      << "the count query's own code is printed nowhere";
  EXPECT_THAT(fake::RecordedOperations(), ElementsAre("CountErrorList"));
  EXPECT_EQ(fake::RecordedCalls()[0].arguments[0], "11");
}

TEST_F(ReportTest, EmptyListFallsBackWithoutReading) {
  // With no messages scripted the count is zero, and the report falls back to the single line.
  // Code -7 has no row, so that line carries the default text.
  EXPECT_EQ(ErrorListReport("Run Command", -7, 11),
            "Run Command failed with return code -7: Unknown return code.\n");
  EXPECT_THAT(fake::RecordedOperations(), ElementsAre("CountErrorList"));
}

TEST_F(ReportTest, HeaderHasNoTableTextThenMessages) {
  fake::CurrentScript().messages = {"only message"};
  // Once there are messages the header stops after the number, without the colon and table text of
  // the fallback line.
  EXPECT_EQ(ErrorListReport("Run Command", 6013, 11),
            "Run Command failed with return code 6013\nonly message\n");
}

TEST_F(ReportTest, MessagesFromHighestNumberDownToOne) {
  fake::CurrentScript().messages = {"first", "second", "third"};
  EXPECT_EQ(ErrorListReport("Run Command", -3, 11),
            "Run Command failed with return code -3\nthird\nsecond\nfirst\n");
  // Must be an ASSERT, since the loop below indexes calls 1 to 3. Call 0 is the count.
  ASSERT_THAT(fake::RecordedOperations(), ElementsAre("CountErrorList", "ReadErrorListText",
                                                      "ReadErrorListText", "ReadErrorListText"));
  for (int i = 1; i <= 3; ++i) {
    const fake::Call& read = fake::RecordedCalls()[static_cast<size_t>(i)];
    EXPECT_EQ(read.arguments[0], "11");
    // With three messages, call 1 reads number 3, call 2 number 2 and call 3 number 1.
    EXPECT_EQ(read.arguments[1], std::to_string(4 - i)) << "index falls from count to 1";
    EXPECT_EQ(read.arguments[3], "256") << "the buffer size";
    EXPECT_EQ(read.arguments[4], "0") << "returnedLength is cleared before each read";
  }
}

TEST_F(ReportTest, FailedReadStillPrintsALineAndGoesOn) {
  fake::CurrentScript().messages = {"one", "two", "three"};
  fake::CurrentScript().failingReads = {2};
  EXPECT_EQ(ErrorListReport("Run Command", 6013, 11),
            "Run Command failed with return code 6013\nthree\n\none\n")
      << "a failed read leaves an empty line, not the text of the read before it";
}

TEST_F(ReportTest, UnterminatedReadStaysWithinTheBuffer) {
  fake::CurrentScript().messages = {"one", "two"};
  // The entry is a message number, not a position in the read order: message 2 is read first, so
  // the run of x comes before "one".
  fake::CurrentScript().unterminatedReads = {2};
  // Of the 256 bytes in the buffer, 255 are printed and the last is left for the terminator.
  EXPECT_EQ(ErrorListReport("Run Command", 6013, 11),
            "Run Command failed with return code 6013\n" + std::string(255, 'x') + "\none\n");
}

TEST_F(ReportTest, CountAboveTheSignedRangeReadsNothing) {
  // The message number is signed: a count that reads as negative runs the loop no times.
  fake::CurrentScript().countSet = true;
  // As a signed 32-bit number this is -2147483648, already below 1, so the countdown never starts.
  // It is still not zero, so the header is printed rather than the fallback line.
  fake::CurrentScript().count = 0x80000000U;
  EXPECT_EQ(ErrorListReport("Run Command", 6013, 11), "Run Command failed with return code 6013\n");
  EXPECT_THAT(fake::RecordedOperations(), ElementsAre("CountErrorList"));
}

}  // namespace
