#pragma once
// What a failed listing or check means for the user: what failed, where, and what to try, in
// words a user can act on. The library's own text and code stay the precise record and follow
// the advice wherever a program shows it.
#include <exception>
#include <string>

#include "app/shared/MailSettings.h"

namespace rook::app {

enum class TListingFailure;

// The advice for the exception being handled (the library's, as a listing caught it) of kind,
// for account: one or two sentences, without the library's text.
std::string CurrentFailureAdvice(TListingFailure kind, const TMailAccount& account);

}  // namespace rook::app
