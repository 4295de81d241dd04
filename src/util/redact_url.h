// Credentials in URLs kept out of answers, log lines and the task history: a
// mirror URL may carry "user:password@", and every text that quotes one is read
// by more people than the node's root.
//
//   RedactUrlCredentials("failed to write hosts for mirror https://u:secret@h/v2")
//   // "failed to write hosts for mirror https://REDACTED@h/v2"
#pragma once

#include <string>
#include <string_view>

namespace vq {

// `text` with the user information of every URL in it ("SCHEME://USERINFO@")
// replaced by "REDACTED". A URL runs from its "://" to the next blank, control
// character, quote, angle bracket or backslash; its user information is all of
// it before its last "@", so that a password holding "/" or "@" goes too.
std::string RedactUrlCredentials(std::string_view text);

}  // namespace vq
