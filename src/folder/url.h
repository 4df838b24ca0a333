// Addresses as a feed needs them: absolute (RFC 3986), made from the
// page's relative links and the address they resolve against.
#ifndef QUENDRAL_FOLDER_URL_H_
#define QUENDRAL_FOLDER_URL_H_

#include <string>
#include <string_view>

namespace quendral {

// Whether `url` begins with a scheme ("https:", "ftp:"), as an absolute
// address does, and holds no blank or control character.
bool IsAbsoluteUrl(std::string_view url);

// The host of an absolute address ("example.org" of
// "https://example.org:8080/x"); empty where it has none.
std::string_view HostOf(std::string_view url);

// `reference` resolved against the absolute `base` (RFC 3986, 5.2): what
// a browser on the page at `base` fetches for a link of `reference`.
std::string ResolveReference(std::string_view base, std::string_view reference);

// Appends `text` with every byte that an address cannot hold as it stands
// (a blank, a control, a byte beyond ASCII, " < > \ ^ ` { | }, a % that
// begins no escape) percent-encoded, as a browser sends them; the rest,
// "/", "?", "#" and escapes included, as it stands.
void AppendAsUrl(std::string& out, std::string_view text);

// The address without its fragment ("#..."), where it has one.
std::string_view WithoutFragment(std::string_view url);

}  // namespace quendral

#endif  // QUENDRAL_FOLDER_URL_H_
