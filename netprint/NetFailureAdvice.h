#pragma once
// What a user can do about a failed print or echo, told from the reason the service noted.
#include <QString>

/// The next step for a failure reason ("try again later", "check the printer's AE title", "print
/// in Monochrome", "ask the printer's administrator"); empty when the reason already says what
/// to do (it holds " - "), when the user cancelled, or when there is nothing a user can do.
QString NetFailureAdvice(const QString& strReason);
