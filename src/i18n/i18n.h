#pragma once

// The console's localisation: language codes, catalogue lookup, relative
// times, numbers and sizes, and the cuneiform display language.
//
//   i18n::Lang lang = i18n::Parse(cookie);
//   page += i18n::T(lang, "rui.save");
//   page += i18n::T(lang, "rui.pipeline", job.pipeline);
//   page += i18n::Ago(lang, job.finishedUnix);

#include "i18n/ago.h"        // IWYU pragma: export
#include "i18n/cuneiform.h"  // IWYU pragma: export
#include "i18n/lang.h"       // IWYU pragma: export
#include "i18n/lookup.h"     // IWYU pragma: export
#include "i18n/number.h"     // IWYU pragma: export
