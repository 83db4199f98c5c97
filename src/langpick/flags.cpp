#include "langpick/flags.h"

namespace vantrel::langpick {
namespace {

// Union flag: blue field, white then red diagonals, white then red cross,
// clipped to the frame.
constexpr std::string_view kEnglish =
    R"(<defs><clipPath id="ukc"><rect width="30" height="20"/></clipPath></defs>)"
    R"svg(<g clip-path="url(#ukc)">)svg"
    R"(<rect width="30" height="20" fill="#012169"/>)"
    R"(<path d="M0,0L30,20M30,0L0,20" stroke="#fff" stroke-width="4"/>)"
    R"(<path d="M0,0L30,20M30,0L0,20" stroke="#C8102E" stroke-width="1.6"/>)"
    R"(<path d="M15,0V20M0,10H30" stroke="#fff" stroke-width="6"/>)"
    R"(<path d="M15,0V20M0,10H30" stroke="#C8102E" stroke-width="3.4"/>)"
    R"(</g>)";

// Horizontal bands, painted bottom band first and overpainted upwards.
constexpr std::string_view kDutch = R"(<rect width="30" height="20" fill="#21468B"/>)"
                                    R"(<rect width="30" height="13.34" fill="#fff"/>)"
                                    R"(<rect width="30" height="6.67" fill="#AE1C28"/>)";

constexpr std::string_view kGerman = R"(<rect width="30" height="20" fill="#FFCE00"/>)"
                                     R"(<rect width="30" height="13.34" fill="#DD0000"/>)"
                                     R"(<rect width="30" height="6.67" fill="#000"/>)";

// Vertical bands, painted right band first and overpainted leftwards.
constexpr std::string_view kFrench = R"(<rect width="30" height="20" fill="#ED2939"/>)"
                                     R"(<rect width="20" height="20" fill="#fff"/>)"
                                     R"(<rect width="10" height="20" fill="#002395"/>)";

// Any other language: a clay tile with U+1202D (CUNEIFORM SIGN AN). Light
// clay stands out on the dark top bar of either colour scheme, and its
// dark rim on the light menu.
constexpr std::string_view kTile =
    R"(<rect x="0.5" y="0.5" width="29" height="19" rx="2" fill="#e9cf9f" stroke="#7a5526"/>)"
    R"(<text x="15" y="14.5" text-anchor="middle" font-size="12" fill="#3b2a14">)"
    "\xF0\x92\x80\xAD"
    R"(</text>)";

std::string_view drawing(std::string_view code) {
  if (code == "en") return kEnglish;
  if (code == "nl") return kDutch;
  if (code == "de") return kGerman;
  if (code == "fr") return kFrench;
  return kTile;
}

}  // namespace

std::string flagSVG(std::string_view code) {
  std::string out = R"(<svg class="flag" viewBox="0 0 30 20" width="24" height="16" aria-hidden="true" )"
                    R"(focusable="false">)";
  out += drawing(code);
  out += "</svg>";
  return out;
}

}  // namespace vantrel::langpick
