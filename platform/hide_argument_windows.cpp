// Blanking an argument on Windows. Besides the argument vector, the process keeps the command line
// it was started with, in an 8-bit and a wide form (GetCommandLineA, GetCommandLineW); the process
// list and anything else that looks at the process from outside reads the wide one. All three are
// overwritten in place.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/hide_argument.h"
#include "platform/wipe.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// A wipe, not a plain store: nothing in this process reads the text again.
void BlankText(char* text) { WipeMemory(text, strlen(text)); }

// The program name: quotes group, nothing escapes. Answers where it ends.
template <typename Character>
Character* SkipProgramName(Character* p) {
  bool inQuotes = false;
  while (*p != 0 && (inQuotes || !IsBlank(*p))) {
    if (*p == '"') inQuotes = !inQuotes;
    ++p;
  }
  return p;
}

// Compares the decoded text of an argument, a character at a time, with what the runtime
// delivered; no `expected` text matches nothing.
template <typename Character>
struct DecodedText {
  const Character* expected;
  bool matches;

  void Add(Character c) {
    if (expected == nullptr || *expected == 0 || *expected != c) {
      matches = false;
    } else {
      ++expected;
    }
  }
  void AddBackslashes(int count) {
    for (int i = 0; i < count; ++i) Add('\\');
  }
  bool Complete() const { return matches && expected != nullptr && *expected == 0; }
};

// Scans the argument that starts at `p` by the C runtime's rules: quotes group, backslashes escape
// only a quote, and a doubled quote inside quotes stands for one. Answers where it ends.
template <typename Character>
Character* ScanArgument(Character* p, DecodedText<Character>* text) {
  bool inQuotes = false;
  while (*p != 0 && (inQuotes || !IsBlank(*p))) {
    int backslashes = 0;
    for (; *p == '\\'; ++p) ++backslashes;
    if (*p != '"') {
      text->AddBackslashes(backslashes);
      if (*p == 0 || (!inQuotes && IsBlank(*p))) break;
      text->Add(*p);
      ++p;
      continue;
    }
    text->AddBackslashes(backslashes / 2);
    if (backslashes % 2 == 1) {
      text->Add('"');
    } else if (inQuotes && p[1] == '"') {
      text->Add('"');
      ++p;
    } else {
      inQuotes = !inQuotes;
    }
    ++p;
  }
  return p;
}

// Finds argument `index` (the program name is 0) of a command line and checks it against the text
// the runtime delivered. Answers whether it matched; `begin` and `end` delimit it in the line.
// Where the runtime's rules differ from these, `begin` still marks where the argument starts, or
// the end of the line.
template <typename Character>
bool FindArgument(Character* line, int index, const Character* expected, Character** begin,
                  Character** end) {
  Character* p = SkipProgramName(line);
  for (int current = 1;; ++current) {
    while (IsBlank(*p)) ++p;
    *begin = p;
    *end = p;
    if (*p == 0) return false;
    DecodedText<Character> text = {expected, true};
    p = ScanArgument(p, &text);
    *end = p;
    if (current == index) return text.Complete();
  }
}

// Overwrites argument `index` of `line` with blanks; where it cannot be told apart for certain
// (or no `expected` text is given), everything from its start to the end of the line, so that the
// secret never stays.
template <typename Character>
void BlankArgument(Character* line, int index, const Character* expected) {
  if (line == nullptr) return;
  Character* begin = nullptr;
  Character* end = nullptr;
  if (!FindArgument(line, index, expected, &begin, &end)) {
    end = begin;
    while (*end != 0) ++end;
  }
  // Blanks rather than a wipe to zeros: the rest of the line must still read as arguments. The
  // line belongs to the process and outlives this call, so these stores are never dropped.
  for (Character* q = begin; q != end; ++q) *q = ' ';
}

void BlankWideArgument(int index, const char* argument) {
  int length = MultiByteToWideChar(CP_ACP, 0, argument, -1, nullptr, 0);
  wchar_t* expected = nullptr;
  if (length > 0) {
    expected = static_cast<wchar_t*>(calloc(static_cast<size_t>(length), sizeof *expected));
  }
  if (expected != nullptr && MultiByteToWideChar(CP_ACP, 0, argument, -1, expected, length) <= 0) {
    free(expected);
    expected = nullptr;
  }
  // Without the wide form of the text, the argument and all after it are blanked.
  BlankArgument(GetCommandLineW(), index, static_cast<const wchar_t*>(expected));
  if (expected != nullptr) {
    WipeMemory(expected, wcslen(expected) * sizeof *expected);
    free(expected);
  }
}

}  // namespace

void HideArgument(char* argument) {
  if (argument == nullptr) return;

  // The start-up code hands main a copy of the runtime's argument vector (__argv), so the argument
  // is found by its text. Should another argument read the same, it is blanked too: better one
  // blank too many than the secret left standing.
  for (int i = 1; i < __argc; ++i) {
    char* copy = __argv[i];
    if (copy == nullptr || strcmp(copy, argument) != 0) continue;
    BlankArgument(GetCommandLineA(), i, static_cast<const char*>(argument));
    BlankWideArgument(i, argument);
    if (copy != argument) BlankText(copy);
  }
  BlankText(argument);
}
