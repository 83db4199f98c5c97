/*
 * Holds the fixed list of syllables and hands it out as a hash map for encodeWord. A key must be
 * spelled exactly as phonemes() writes its parts, including "š" in UTF-8, because the lookup
 * compares bytes. Two syllables may share a sign, but a key should occur once, since the map keeps
 * a single entry for equal keys. The list has gaps, such as "be" or "ye", which encodeWord bridges
 * with other entries. For that it needs the four single vowels and, for each consonant that
 * phonemes() can yield, the syllable with "a"; without one of these, a sound could vanish from the
 * output.
 */
#include "i18n/signs.h"

#include <iterator>
#include <utility>

namespace vantrel::i18n {
namespace {

// Most syllables use the sign named after them. Shared or borrowed signs:
// "pu" writes with BU, "wa".."wu" with PI, "ya" with I A, "ši" with IGI
// and "eš" with ESH2.
constexpr std::pair<std::string_view, char32_t> kSigns[] = {
    // V
    {"a", 0x12000}, {"e", 0x1208A}, {"i", 0x1213F}, {"u", 0x1230B},
    // CV
    {"ba", 0x12040}, {"bi", 0x12049}, {"bu", 0x1204D}, {"pu", 0x1204D},
    {"da", 0x12055}, {"di", 0x12072}, {"du", 0x1207A}, {"ga", 0x120B5},
    {"gi", 0x12100}, {"gu", 0x12116}, {"ha", 0x12129}, {"hi", 0x1212D},
    {"hu", 0x12137}, {"ka", 0x12157}, {"ki", 0x121A0}, {"ku", 0x121AA},
    {"la", 0x121B7}, {"li", 0x121F7}, {"lu", 0x121FB}, {"ma", 0x12220},
    {"me", 0x12228}, {"mi", 0x1222A}, {"mu", 0x1222C}, {"na", 0x1223E},
    {"ne", 0x12248}, {"ni", 0x1224C}, {"nu", 0x12261}, {"pa", 0x1227A},
    {"pi", 0x1227F}, {"ra", 0x1228F}, {"ri", 0x12291}, {"ru", 0x12292},
    {"sa", 0x12293}, {"si", 0x122DB}, {"su", 0x122E2}, {"ša", 0x122AD},
    {"še", 0x122BA}, {"ši", 0x12146}, {"šu", 0x122D7}, {"ta", 0x122EB},
    {"te", 0x122FC}, {"ti", 0x122FE}, {"tu", 0x12305}, {"wa", 0x1227F},
    {"we", 0x1227F}, {"wi", 0x1227F}, {"wu", 0x1227F}, {"ya", 0x12140},
    {"za", 0x1235D}, {"zi", 0x12363}, {"zu", 0x1236A},
    // VC
    {"ab", 0x1200A}, {"ad", 0x1201C}, {"ak", 0x1201D}, {"al", 0x12020},
    {"an", 0x1202D}, {"aš", 0x12038}, {"el", 0x12096}, {"en", 0x12097},
    {"eš", 0x120A0}, {"ib", 0x12141}, {"ig", 0x12145}, {"il", 0x1214B},
    {"im", 0x1214E}, {"in", 0x12154}, {"ir", 0x12155}, {"iš", 0x12156},
    {"ub", 0x12312}, {"ud", 0x12313}, {"um", 0x1231D}, {"un", 0x12326},
    {"ur", 0x12328}, {"uš", 0x12351},
    // CVC
    {"bad", 0x12041}, {"bal", 0x12044}, {"bar", 0x12047}, {"dag", 0x12056},
    {"dam", 0x1206E}, {"dar", 0x1206F}, {"dib", 0x12073}, {"dim", 0x12074},
    {"din", 0x12077}, {"dub", 0x1207E}, {"dug", 0x12081}, {"dun", 0x12084},
    {"gal", 0x120F2}, {"gam", 0x120F5}, {"gan", 0x120F6}, {"gar", 0x120FB},
    {"gul", 0x12122}, {"gur", 0x12125}, {"hal", 0x1212C}, {"kal", 0x12197},
    {"kin", 0x121A5}, {"kul", 0x121B0}, {"kur", 0x121B3}, {"lal", 0x121F2},
    {"lam", 0x121F4}, {"lum", 0x1221D}, {"mar", 0x12225}, {"nam", 0x12246},
    {"nun", 0x12263}, {"pad", 0x1227B}, {"pap", 0x1227D}, {"rab", 0x12290},
    {"sag", 0x12295}, {"sar", 0x122AC}, {"tab", 0x122F0}, {"tag", 0x122F3},
    {"tar", 0x122FB}, {"tum", 0x12308}, {"tur", 0x12309}, {"zag", 0x12360},
};

}  // namespace

const std::unordered_map<std::string_view, char32_t>& signTable() {
  // The keys are views of string literals, so the map owns no text and its keys stay valid for the
  // whole run of the program.
  static const std::unordered_map<std::string_view, char32_t> table(std::begin(kSigns),
                                                                    std::end(kSigns));
  return table;
}

}  // namespace vantrel::i18n
