/*
 * Reads an English word as phonemes in two passes. The first lower-cases the word and, from left
 * to right, takes a letter group where one matches and a single letter otherwise; the second drops
 * repeated consonants. The views handed out come from string literals, not from the lower-cased
 * copy, which is gone once the function returns.
 */
#include "i18n/phonemes.h"

#include <cstddef>
#include <string>

#include "base/strings.h"

namespace vantrel::i18n {
namespace {

// The letters are compared with a lower-cased word, so an entry must be lower case to match. A
// group with both phonemes set yields two, as "qu" gives k and w.
struct Group {
  std::string_view letters;
  std::string_view first;
  std::string_view second;  // empty when the group gives one phoneme
};

// Letter groups, tried longest first at every position.
constexpr Group kGroups[] = {
    {"eigh", "e", ""}, {"igh", "e", ""}, {"ai", "e", ""}, {"ay", "e", ""}, {"ch", "š", ""}, {"sh", "š", ""},
    {"ck", "k", ""},   {"ea", "i", ""},  {"ee", "i", ""}, {"ng", "n", ""}, {"oo", "u", ""}, {"ou", "u", ""},
    {"ph", "p", ""},   {"qu", "k", "w"}, {"th", "t", ""}, {"wh", "w", ""},
};

bool isVowelLetter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// The phoneme of a single letter at w[i]; empty for letters that give none
// (the apostrophe). "x" is handled by the caller.
std::string_view letterPhoneme(const std::string& w, std::size_t i) {
  switch (w[i]) {
    case 'a':
      return "a";
    case 'e':
      return "e";
    case 'i':
      return "i";
    case 'u':
      return "u";
    case 'o':
      return "u";
    case 'c': {
      const char next = i + 1 < w.size() ? w[i + 1] : '\0';
      // Soft before e, i and y: in "success" the first c gives k and the second s, so the word
      // reads s, u, k, s, e, s.
      return next == 'e' || next == 'i' || next == 'y' ? "s" : "k";
    }
    case 'f':
      return "p";
    case 'j':
      return "y";
    case 'q':
      return "k";
    case 'v':
      return "b";
    case 'y':
      // Consonant at the start of a word or after a vowel letter ("yes"), otherwise the vowel i
      // ("system").
      return i == 0 || isVowelLetter(w[i - 1]) ? "y" : "i";
    case 'b':
      return "b";
    case 'd':
      return "d";
    case 'g':
      return "g";
    case 'h':
      return "h";
    case 'k':
      return "k";
    case 'l':
      return "l";
    case 'm':
      return "m";
    case 'n':
      return "n";
    case 'p':
      return "p";
    case 'r':
      return "r";
    case 's':
      return "s";
    case 't':
      return "t";
    case 'w':
      return "w";
    case 'z':
      return "z";
    default:
      return "";
  }
}

}  // namespace

bool isVowel(std::string_view phoneme) {
  return phoneme == "a" || phoneme == "e" || phoneme == "i" || phoneme == "u";
}

std::vector<std::string_view> phonemes(std::string_view word) {
  const std::string w = base::ToLower(word);
  std::vector<std::string_view> raw;
  for (std::size_t i = 0; i < w.size();) {
    const std::string_view rest = std::string_view(w).substr(i);
    const Group* group = nullptr;
    // The first match wins, so a group placed before a longer one with the same beginning would
    // hide it.
    for (const Group& g : kGroups) {
      if (rest.starts_with(g.letters)) {
        group = &g;
        break;
      }
    }
    if (group != nullptr) {
      raw.push_back(group->first);
      if (!group->second.empty()) raw.push_back(group->second);
      i += group->letters.size();
      continue;
    }
    if (w[i] == 'x') {
      raw.push_back("k");
      raw.push_back("s");
    } else if (std::string_view p = letterPhoneme(w, i); !p.empty()) {
      raw.push_back(p);
    }
    ++i;
  }

  std::vector<std::string_view> out;
  out.reserve(raw.size());
  for (std::string_view p : raw) {
    // Compares phonemes, not letters: the t and th of "matthew" merge too, while "vacuum" keeps
    // both its u's.
    if (!out.empty() && out.back() == p && !isVowel(p)) continue;
    out.push_back(p);
  }
  return out;
}

}  // namespace vantrel::i18n
