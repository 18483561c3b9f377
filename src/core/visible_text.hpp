#pragma once
// Text a person reads that carries a name or path from outside (a process
// name, a program path, a host name): every character that would hide,
// move or forge text is written out visibly, so no name can pass for
// another or end the line it is in.
//
// What is written out:
// - line feed, carriage return and tab as "\n", "\r", "\t";
// - the other C0 controls, DEL and every byte of ill-formed UTF-8 as
//   "\x" and two lower-case hexadecimal digits ("\x1b", "\x7f", "\xff");
// - the C1 controls, the line and paragraph separators, the bidi marks,
//   embeddings, overrides and isolates, the zero-width and invisible
//   operators and the byte order mark as "U+" and four upper-case digits
//   ("U+0085", "U+202E", "U+200B", "U+FEFF").
// Everything else, backslashes included, stays as it is: Windows paths are
// full of them, and an escape that doubled them would make every path read
// wrong. The output never holds a character that would be written out, so
// applying the function again changes nothing: a text made visible once
// (an alert's detail) can pass a second sink (the log) unchanged.
//
// The stored names stay the system's bytes; this is for the texts built
// from them (alert titles and details, sync messages, log lines).

#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::text {

// True for the code points written out as "U+XXXX" or as an escape above.
bool is_hidden_char(char32_t c);

// The text with every hidden character and ill-formed byte written out.
std::string visible(std::string_view s);

// The first hidden character or ill-formed byte of s, in its written-out
// form ("U+202E", "\n", "\xff"); nullopt when s reads as it is.
std::optional<std::string> first_hidden(std::string_view s);

}  // namespace pelvorn::text
