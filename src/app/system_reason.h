#pragma once
// The one place where a reason the system gives for a failed read or write
// becomes the text the user reads. The common reasons a user can act on get
// a Japanese text of their own, the same whatever the locale and whatever
// the toolkit's translations happen to hold; any other reason keeps the
// system's own text. Every reader and writer words its reasons through here.
#include <QString>

// The text for the error number `err` (an errno value, not 0).
QString system_reason(int err);

// The same for a reason the toolkit has already put into words (a file's
// errorString(), built from the error number where there was one): its
// wording of a mapped number becomes that number's text; any other text is
// returned as it is.
QString system_reason(const QString& toolkit_text);
